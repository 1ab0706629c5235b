#pragma once
// What the connection tests share: the machine's connectivity set through the stand-in's test
// files, a listener that records the detector's reports, and waiting on the event loop.

#include "services/network/ConnectionStatus.h"
#include "services/network/IConnectionListener.h"
#include "services/session/AbstractSession.h"
#include "services/session/LoginRegistrationConfiguration2.h"

#include "helpers/HttpTestServer.h"

#include <QThread>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Velmar {
namespace Services {
class VelmarServiceResponse;
} // namespace Services
} // namespace Velmar

namespace ConnectionTest {

// One machine for the process (RestTest::prepareMachine) with no connectivity test file.
void prepareMachine();
// "<root>/network-connectivity" holding `flags` (e.g. "0x40"), replaced in one step.
void setConnectivity(const std::string& flags);
// Removes both test files: the machine's own state applies.
void clearConnectivityFiles();
void setOfflineFile(bool present);
// The machine of prepareMachine(), but online throughout (connectivity "0x40"): the connectivity
// file is replaced, never removed first, so that a connection poll in a process that holds several
// cases never finds the machine without one, and so offline, while a case prepares it.
void prepareConnectedMachine();

// An online machine (connectivity "0x40") whose TLS trusts the test CA, with the global and
// per-user connection services and the authentication-failure notifier running; once per process.
void prepareOnlineMachine();

// A command's standard output without its final line feeds.
std::string toolOutput(const std::string& command);
// The command that runs python3: the system's interpreter when there is one, since a version
// manager's wrapper costs a second per call.
std::string python3();

// A scripted answer with a status and a body.
VelmarTest::HttpResponse answer(int status, const QByteArray& body = QByteArray());
// Runs the event loop until the response has finished; its error code. The minute is the bound
// of a response that never finishes: a long body read under the sanitizers on a loaded machine
// takes over ten seconds.
int finishResponse(Velmar::Services::VelmarServiceResponse* response);

// Runs the calling thread's event loop until `done` holds or `timeoutMs` pass; the final answer.
// The default is the bound of a state that never comes, as for finishResponse: a session's first
// answer took over twenty seconds under the sanitizers on a loaded machine.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 60000);

class RecordingListener : public Velmar::Services::Network::IConnectionListener {
public:
    void ConnectionChange(const Velmar::Services::Network::ConnectionStatus& status) override;

    std::vector<Velmar::Services::Network::ConnectionStatus> reports() const;
    std::vector<QThread*> threads() const;
    size_t count() const;
    // Blocks (without an event loop) until `count` reports have come, at most `timeoutMs`.
    bool waitForCount(size_t count, int timeoutMs);

private:
    mutable std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<Velmar::Services::Network::ConnectionStatus> mReports;
    std::vector<QThread*> mThreads;
};

// A session that is not a login session. It records its starts and ends and answers each at once
// with `answer`; its configuration is of the base type, or a login configuration when asked.
class RecordingSession : public Velmar::Services::Session::AbstractSession {
    Q_OBJECT
public:
    static Velmar::Services::Session::SessionRef create(
        Velmar::Services::Session::SessionError answer = Velmar::Services::Session::SessionError(),
        bool loginConfiguration = false);

    void renewAccessToken() override { ++renewals; }

    int begins = 0;
    int ends = 0;
    int renewals = 0;
    Velmar::Services::Session::SessionError answer;

protected:
    void beginAsync(const Velmar::Services::Session::AbstractSessionConfiguration&) override;
    void endAsync() override;
    const Velmar::Services::Session::AbstractSessionConfiguration& configuration() const override;
    void onBeginFinished() override {}
    void onEndFinished() override {}

private:
    bool mLoginConfiguration = false;
    Velmar::Services::Session::AbstractSessionConfiguration mConfiguration;
    Velmar::Services::Session::LoginRegistrationConfiguration2 mLogin;
};

} // namespace ConnectionTest
