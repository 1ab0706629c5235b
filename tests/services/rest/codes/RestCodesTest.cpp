// Result codes: display names, the conversion to session codes and from HTTP statuses, and the
// announcer of authentication failures.

#include "services/rest/RestAuthenticationFailureNotifier.h"
#include "services/rest/RestError.h"
#include "services/rest/SessionError.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace Velmar::Services;
using Session::ErrorCode;
using Session::SessionError;

TEST(RestCodes, DisplayNames)
{
    const struct {
        int code;
        const char* name;
    } cases[] = {
        {0, "SUCCESS"},
        {-1, "UNKNOWN"},
        {-2, "NETWORK"},
        {-10, "SESSION_EXPIRED"},
        {-15004, "INVALID_BUILD_ID_OVERRIDE"},
        {15004, "NO_DOWNLOAD_URL"},
        {1201, "ERROR_IDENTITY_GET_USER_PROFILE"},
        {1202, "ERROR_IDENTITY_GET_USER_PROFILE"},
        {1310, "ERROR_IDENTITY_INVALID__SCOPE"},
        {1311, "ERROR_IDENTITY_INVALID_TOKEN"},
        {10103, "PARAMTERTOOLONG"},
        {30004, "ERROR_FERROSETAPPSETTINGS"},
        {-11, "ERROR_-11"},
        {403, "ERROR_403"},
        {-100, "ERROR_-100"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getLoginErrorString(static_cast<restError>(c.code)), QString::fromLatin1(c.name)) << c.code;
}

TEST(RestCodes, SessionCodeFollowsTheRestCode)
{
    const struct {
        int rest;
        int session;
    } cases[] = {
        {0, 0},     {-2, 1},    {-9, 1},    {-1, 9},      {-10, 9},    {1200, 9},    {1201, 15},
        {1311, 15}, {30002, 15}, {1400, 6}, {1401, 5},    {10001, 14}, {10003, 2},   {10044, 3},
        {10062, 3}, {10066, 9}, {10134, 7}, {-15004, 9},
    };
    for (const auto& c : cases) {
        const SessionError constructed(static_cast<restError>(c.rest));
        EXPECT_EQ(constructed.errorCode(), c.session) << c.rest;
        EXPECT_EQ(constructed.restErrorCode(), c.rest);
        SessionError assigned;
        assigned = static_cast<restError>(c.rest);
        EXPECT_EQ(assigned.errorCode(), c.session) << c.rest;
        EXPECT_EQ(assigned.restErrorCode(), c.rest);
    }
}

TEST(RestCodes, RestCodeFromHttpStatus)
{
    const struct {
        int status;
        int rest;
    } cases[] = {
        {0, 0},    {200, 0},  {206, 0},  {199, -1}, {207, -1}, {304, -1}, {404, -1},
        {499, -1}, {500, -3}, {503, -3}, {505, -3}, {504, -6}, {506, -1}, {599, -1},
    };
    for (const auto& c : cases) {
        const SessionError error(static_cast<HttpStatusCode>(c.status), Session::ErrorCodeUnknown);
        EXPECT_EQ(error.restErrorCode(), c.rest) << c.status;
        EXPECT_TRUE(error == Session::ErrorCodeUnknown) << "the session code is kept as given";
    }
}

TEST(RestCodes, OverrideZeroesTheRestCodeAndCopiesKeepBoth)
{
    SessionError error(restErrorCorvane2InvalidToken);
    const SessionError copy = error;
    error.overrideSessionErrorCode(static_cast<ErrorCode>(11));
    EXPECT_EQ(error.restErrorCode(), restErrorSuccess);
    EXPECT_EQ(error.errorCode(), 11);
    EXPECT_FALSE(error == Session::ErrorCodeIdentityService);
    EXPECT_EQ(copy.restErrorCode(), restErrorCorvane2InvalidToken);
    EXPECT_TRUE(copy == Session::ErrorCodeIdentityService);
    EXPECT_EQ(SessionError().restErrorCode(), 0);
    EXPECT_EQ(SessionError().errorCode(), 0);
}

namespace {

// Lives on its own thread and records what reached it there. Qt's queue hands the code over with
// synchronisation ThreadSanitizer cannot see, so the test adds a visible hand-over each way.
class Listener : public QObject {
public:
    std::mutex lock;
    std::condition_variable changed;
    bool emitted = false;
    bool done = false;
    int received = 0;
    bool onOwnThread = false;
};

} // namespace

TEST(RestCodes, NotifierDoesNothingBeforeInitAndQueuesToOtherThreads)
{
    ASSERT_EQ(RestAuthenticationFailureNotifier::instance(), nullptr);
    RestAuthenticationFailureNotifier::fireAuthenticationError(restErrorCorvane2InvalidToken);

    RestAuthenticationFailureNotifier::init();
    RestAuthenticationFailureNotifier* notifier = RestAuthenticationFailureNotifier::instance();
    ASSERT_NE(notifier, nullptr);
    RestAuthenticationFailureNotifier::init();
    EXPECT_EQ(RestAuthenticationFailureNotifier::instance(), notifier) << "a second init keeps it";

    QThread thread;
    Listener listener;
    listener.moveToThread(&thread);
    QObject::connect(notifier, &RestAuthenticationFailureNotifier::authenticationError, &listener,
                     [&listener, &thread](const restError& error) { // read only after the gate
                         std::unique_lock<std::mutex> guard(listener.lock);
                         listener.changed.wait(guard, [&listener] { return listener.emitted; });
                         listener.onOwnThread = QThread::currentThread() == &thread;
                         listener.received = error;
                         listener.done = true;
                         listener.changed.notify_all();
                     });
    thread.start();
    RestAuthenticationFailureNotifier::fireAuthenticationError(restErrorCorvane2InvalidToken);
    std::unique_lock<std::mutex> guard(listener.lock);
    listener.emitted = true;
    listener.changed.notify_all();
    ASSERT_TRUE(listener.changed.wait_for(guard, std::chrono::seconds(10), [&listener] { return listener.done; }));
    EXPECT_EQ(listener.received, 1311);
    EXPECT_TRUE(listener.onOwnThread);
    guard.unlock();
    thread.quit();
    ASSERT_TRUE(thread.wait(10000));

    RestAuthenticationFailureNotifier::release();
    EXPECT_EQ(RestAuthenticationFailureNotifier::instance(), nullptr);
    RestAuthenticationFailureNotifier::fireAuthenticationError(restErrorCorvane2InvalidToken);
}
