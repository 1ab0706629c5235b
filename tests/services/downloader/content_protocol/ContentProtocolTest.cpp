// The content protocol base: state names, the transition log, the progress throttle, and how
// operations called from another thread reach the protocol thread.

#include "DownloaderTestSupport.h"

#include "services/debug/DebugService.h"
#include "services/downloader/GetTick.h"
#include "services/downloader/StripNamespaces.h"
#include "services/downloader/source/protocols/ContentProtocols.h"
#include "services/downloader/source/protocols/IContentProtocol.h"
#include "services/log/LogMsgType.h"
#include "services/log/Logger.h"

#include <QSemaphore>

#include <gtest/gtest.h>

#include <pthread.h>

#include <mutex>

using namespace Velmar::Downloader;
using Velmar::Services::LogMsgType;

namespace {

// A protocol whose operations record where they ran; Cancel holds its thread until released, so
// that a caller that got back first is seen to have got back before the work ran.
class RecordingProtocol : public IContentProtocol {
public:
    RecordingProtocol()
        : IContentProtocol(QStringLiteral("P1"), SessionWeakRef())
    {
        setGameTitle(QStringLiteral("T"));
    }

    void Initialize(const QString& url, const QString& unpackPath, bool isDisc) override
    {
        VELMAR_REPOST_OFF_THREAD(url, unpackPath, isDisc);
        std::lock_guard<std::mutex> guard(recordLock);
        initializeArgs = url + QLatin1Char('|') + unpackPath + QLatin1Char('|') + (isDisc ? "1" : "0");
        ran.release();
    }
    void Start() override {}
    void Resume() override {}
    void Pause(bool) override {}
    void Cancel() override
    {
        VELMAR_REPOST_OFF_THREAD();
        {
            std::lock_guard<std::mutex> guard(recordLock);
            cancelThread = QThread::currentThread();
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            cancelThreadName = name;
        }
        gate.acquire();
        ran.release();
    }
    void Retry() override {}
    void GetContentLength() override {}
    void Finalize() override {}

    using IContentProtocol::checkToSendThrottledUpdate;
    using IContentProtocol::setProtocolState;

    QSemaphore gate;
    QSemaphore ran;
    // What the protocol thread records is read here after `ran`, whose hand-over is Qt's own and
    // invisible to ThreadSanitizer: the records are written and read under this lock.
    std::mutex recordLock;
    QThread* cancelThread = nullptr;
    QString cancelThreadName;
    QString initializeArgs;
};

class ContentProtocolTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Velmar::Services::DebugService::init();
        Velmar::Services::Logger::Instance();
    }
};

TEST_F(ContentProtocolTest, StateNamesCoverTheTableAndNothingElse)
{
    const char* names[] = {"ContentProtocolUnknown",   "ContentProtocolInitializing", "ContentProtocolInitialized",
                           "ContentProtocolStarting",  "ContentProtocolResuming",     "ContentProtocolRunning",
                           "ContentProtocolPausing",   "ContentProtocolPaused",       "ContentProtocolCanceling",
                           "ContentProtocolCanceled",  "ContentProtocolFinished",     "ContentProtocolError"};
    for (int state = 0; state < 12; ++state)
        EXPECT_EQ(IContentProtocol::protocolStateString(state), QLatin1String(names[state]));
    for (int state : {12, -1, 1000})
        EXPECT_EQ(IContentProtocol::protocolStateString(state), QStringLiteral("Unrecognized State"));
}

TEST_F(ContentProtocolTest, EveryTransitionIsLoggedEvenToTheSameState)
{
    RecordingProtocol protocol;
    DownloaderTest::LogRecorder log;
    protocol.setProtocolState(ContentProtocolInitializing);
    protocol.setProtocolState(ContentProtocolInitializing);
    protocol.setProtocolState(static_cast<ContentProtocolState>(12));
    EXPECT_EQ(protocol.protocolState(), 12);
    const QStringList events = log.messages(LogMsgType::LogEvent);
    EXPECT_TRUE(events.contains(QStringLiteral(
        "[Game Title: T][ProductID:P1]Transitioning from ContentProtocolUnknown to ContentProtocolInitializing")));
    EXPECT_TRUE(events.contains(QStringLiteral(
        "[Game Title: T][ProductID:P1]Transitioning from ContentProtocolInitializing to ContentProtocolInitializing")));
    EXPECT_TRUE(events.contains(QStringLiteral(
        "[Game Title: T][ProductID:P1]Transitioning from ContentProtocolInitializing to Unrecognized State")));
}

TEST_F(ContentProtocolTest, ThrottleLetsOneUpdateThroughPerSecond)
{
    FreezeTickForTesting(true);
    RecordingProtocol protocol;
    AdvanceTickForTesting(1000 * 1000); // past the first second of the clock, whatever it read
    ASSERT_TRUE(protocol.checkToSendThrottledUpdate());
    EXPECT_FALSE(protocol.checkToSendThrottledUpdate());
    AdvanceTickForTesting(999 * 1000);
    EXPECT_FALSE(protocol.checkToSendThrottledUpdate());
    AdvanceTickForTesting(1 * 1000);
    EXPECT_TRUE(protocol.checkToSendThrottledUpdate());
    AdvanceTickForTesting(1000 * 1000);
    EXPECT_TRUE(protocol.checkToSendThrottledUpdate());
    FreezeTickForTesting(false);
}

TEST_F(ContentProtocolTest, OffThreadCallsReturnAtOnceAndRunOnTheProtocolThread)
{
    auto* first = new RecordingProtocol;
    auto* second = new RecordingProtocol;
    ContentProtocols::RegisterProtocol(first);
    ContentProtocols::RegisterProtocol(second);
    QThread* const protocolThread = ContentProtocols::protocolThread();
    EXPECT_EQ(first->thread(), protocolThread);
    EXPECT_EQ(second->thread(), protocolThread);
    EXPECT_NE(ContentProtocols::installFlowThread(), protocolThread);
    EXPECT_TRUE(protocolThread->isRunning());
    EXPECT_TRUE(ContentProtocols::installFlowThread()->isRunning());

    // Cancel waits on the gate on the protocol thread: coming back here proves it was only queued.
    first->Cancel();
    first->gate.release();
    ASSERT_TRUE(first->ran.tryAcquire(1, 10000));
    {
        std::lock_guard<std::mutex> guard(first->recordLock);
        EXPECT_EQ(first->cancelThread, protocolThread);
        // The system keeps 15 characters of a thread name.
        EXPECT_EQ(first->cancelThreadName, QStringLiteral("ContentProtocol"));
    }

    second->Initialize(QStringLiteral("http://127.0.0.1/x.zip"), QStringLiteral("/tmp/u"), true);
    ASSERT_TRUE(second->ran.tryAcquire(1, 10000));
    {
        std::lock_guard<std::mutex> guard(second->recordLock);
        EXPECT_EQ(second->initializeArgs, QStringLiteral("http://127.0.0.1/x.zip|/tmp/u|1"));
    }

    // A second registration makes no new threads.
    auto* third = new RecordingProtocol;
    ContentProtocols::RegisterWithInstallFlowThread(third);
    EXPECT_EQ(ContentProtocols::protocolThread(), protocolThread);
    EXPECT_EQ(third->thread(), ContentProtocols::installFlowThread());

    for (RecordingProtocol* protocol : {first, second, third})
        protocol->deleteLater();
}

TEST(StripNamespaces, KeepsTheTextAfterTheLastQualifier)
{
    EXPECT_EQ(Velmar::_stripNamespaces("Velmar::Downloader::ContentProtocolPackage::Cancel"), QByteArray("Cancel"));
    EXPECT_EQ(Velmar::_stripNamespaces("Cancel"), QByteArray("Cancel"));
    EXPECT_EQ(Velmar::_stripNamespaces(""), QByteArray());
}

} // namespace
