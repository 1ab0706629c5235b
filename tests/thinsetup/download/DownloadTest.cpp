// Single-file downloads of the install flow against a local server: what lands under the final
// name, what every failure leaves behind, progress, and that the address's secrets stay out of the
// log and the telemetry.

#include "ThinSetup/controllers/UpdateDownloadController.h"

#include "helpers/FreshProcess.h"
#include "helpers/HttpTestServer.h"
#include "helpers/RawTcpServer.h"
#include "helpers/TestEnvironment.h"
#include "helpers/ZipMaker.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"
#include "tests/services/platform/TelemetryRecorder.h"
#include "tests/thinsetup/support/ThinSetupTestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <sys/resource.h>

using Velmar::ThinSetup::ThinSetupError;
using Velmar::ThinSetup::ThinSetupInstallationProgress;
using Velmar::ThinSetup::UpdateDownloadController;
using VelmarTest::HttpResponse;
using VelmarTest::HttpTestServer;

namespace {

struct Outcome {
    bool complete = false;
    int failures = 0;
    ThinSetupError error;
    QList<float> progress;
};

class Download : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            static VelmarTest::ScopedMachineRoot root;
            Velmar::Services::SettingsManager::init(QString());
        });
    }

    void SetUp() override
    {
        mDir = QString::fromStdString(VelmarTest::makeTempDir());
        mTarget = mDir + "/VelmarUpdate_10_5_1_2.zip";
    }

    // Runs one download to its end; `whileRunning` acts after the request went out.
    Outcome run(const QString& url, bool reportProgress = true, const std::function<void()>& whileRunning = {})
    {
        QSignalSpy complete(&mController, &UpdateDownloadController::fileDownloadComplete);
        QSignalSpy failed(&mController, &UpdateDownloadController::fileDownloadFailed);
        QSignalSpy progress(&mController, &UpdateDownloadController::downloadProgressUpdated);
        EXPECT_TRUE(mController.startFileDownload(url, mTarget, reportProgress));
        if (whileRunning)
            whileRunning();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !complete.isEmpty() || !failed.isEmpty(); }, 30000));
        Outcome outcome;
        outcome.complete = !complete.isEmpty();
        if (outcome.complete)
            EXPECT_EQ(complete.first().first().toString(), mTarget);
        outcome.failures = failed.size();
        if (!failed.isEmpty()) {
            outcome.error = failed.first().first().value<ThinSetupError>();
            EXPECT_EQ(outcome.error.type, ThinSetupError::kDownloadError);
        }
        for (const QList<QVariant>& signal : progress) {
            const auto value = signal.first().value<ThinSetupInstallationProgress>();
            EXPECT_EQ(value.state, 1);
            EXPECT_EQ(value.progressType, 0);
            outcome.progress << value.value;
        }
        return outcome;
    }

    void expectNothingLeft() const
    {
        EXPECT_FALSE(QFileInfo::exists(mTarget));
        EXPECT_FALSE(QFileInfo::exists(mTarget + ".part"));
    }

    QString lastMessage(const ThinSetupError& error) const
    {
        return error.contexts.isEmpty() ? QString() : error.contexts.last()->message;
    }

    UpdateDownloadController mController {nullptr};
    QSignalSpy mAllFailures {&mController, &UpdateDownloadController::fileDownloadFailed};
    QString mDir;
    QString mTarget;
};

TEST_F(Download, CompletePackageEqualsWhatWasServedWithBoundedProgressAndNoSecrets)
{
    HttpTestServer server;
    constexpr qint64 size = 10 * 1024 * 1024;
    server.route("GET", "/VelmarUpdate.zip", [](const VelmarTest::HttpRequest&) {
        HttpResponse response;
        response.source = VelmarTest::BodySource::pattern(size);
        return response;
    });
    ThinSetupTest::LogRecorder log;
    TelemetryRecorder telemetry;
    const QString url = QStringLiteral("http://user:PASSWORD@127.0.0.1:%1/VelmarUpdate.zip?token=SECRET#FRAGMENT")
                            .arg(server.port());
    const Outcome outcome = run(url);
    ASSERT_TRUE(outcome.complete) << lastMessage(outcome.error).toStdString();
    EXPECT_EQ(VelmarTest::readWholeFile(mTarget.toStdString()), VelmarTest::patternBytes(0, size));
    EXPECT_FALSE(QFileInfo::exists(mTarget + ".part"));

    ASSERT_FALSE(outcome.progress.isEmpty());
    EXPECT_LE(outcome.progress.size(), 101);
    EXPECT_FLOAT_EQ(outcome.progress.last(), 100.0f);
    for (int i = 1; i < outcome.progress.size(); ++i)
        EXPECT_GT(static_cast<int>(outcome.progress[i]), static_cast<int>(outcome.progress[i - 1]));

    for (const auto& statement : log.statements()) {
        for (const char* secret : {"SECRET", "PASSWORD", "FRAGMENT"})
            EXPECT_FALSE(statement.second.contains(secret)) << statement.second.toStdString();
    }
    EXPECT_EQ(log.matching({"Completed download of "}).size(), 1u);
    int downloadEvents = 0;
    for (const auto& event : telemetry.take()) {
        for (const auto& text : event.raw) {
            for (const char* secret : {"SECRET", "PASSWORD", "FRAGMENT"})
                EXPECT_EQ(text.second.find(secret), std::string::npos) << event.codes;
        }
        if (event.raw.count("url_") == 0)
            continue;
        ++downloadEvents;
        if (event.raw.count("size"))
            EXPECT_EQ(event.number("size"), static_cast<std::uint64_t>(size)) << event.codes;
    }
    EXPECT_EQ(downloadEvents, 2); // start and success
}

// One case per way a transfer ends; a failure leaves neither the file nor its ".part".
TEST_F(Download, EndingsOfATransfer)
{
    HttpTestServer server;
    const QByteArray body = VelmarTest::patternBytes(0, 50000);
    HttpResponse chunked;
    chunked.body = body;
    chunked.chunkSize = 1024;
    server.route("GET", "/chunked", chunked);
    HttpResponse badLength;
    badLength.body = body;
    badLength.headers = {{"Content-Length", "abc"}, {"Connection", "close"}};
    server.route("GET", "/badlength", badLength);

    struct Ending {
        const char* path;
        bool complete;
        int code;
        const char* message; // %1: the address
    };
    const Ending endings[] = {
        {"/chunked", true, 0, nullptr},
        {"/badlength", false, 0, "Download of %1 was incomplete."},
        {"/missing", false, 404, "Download of %1 failed with error code 203:404"},
    };
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.path);
        const QString url = server.url(e.path).toString();
        const Outcome outcome = run(url);
        EXPECT_EQ(outcome.complete, e.complete);
        if (e.code != 404) // an error page's body is received like any other
            EXPECT_TRUE(outcome.progress.isEmpty());
        if (e.complete) {
            EXPECT_EQ(outcome.failures, 0);
            EXPECT_EQ(VelmarTest::readWholeFile(mTarget.toStdString()), body);
            QFile::remove(mTarget);
            continue;
        }
        EXPECT_EQ(outcome.failures, 1);
        EXPECT_EQ(outcome.error.code, e.code);
        EXPECT_EQ(lastMessage(outcome.error), QString::fromLatin1(e.message).arg(url));
        expectNothingLeft();
    }

    // A port nobody listens on: the network error itself is the code.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    const Outcome refused = run(QStringLiteral("http://127.0.0.1:%1/x.zip").arg(port));
    EXPECT_FALSE(refused.complete);
    EXPECT_EQ(refused.error.code, 1);
    expectNothingLeft();
}

TEST_F(Download, FolderAtTheTargetFailsTheDownload)
{
    HttpTestServer server;
    auto latch = std::make_shared<VelmarTest::ResponseLatch>();
    HttpResponse held;
    held.body = VelmarTest::patternBytes(0, 30000);
    held.latch = latch;
    server.route("GET", "/held.zip", held);
    const Outcome outcome = run(server.url("/held.zip").toString(), true, [&] {
        ASSERT_TRUE(QDir().mkpath(mTarget + "/inside"));
        latch->release();
    });
    EXPECT_FALSE(outcome.complete);
    EXPECT_EQ(outcome.failures, 1);
    EXPECT_FALSE(QFileInfo::exists(mTarget + ".part"));
    EXPECT_TRUE(QFileInfo(mTarget + "/inside").isDir());
}

TEST_F(Download, StallAfterTheHeadersTimesOut)
{
    Velmar::Services::writeSetting(Velmar::Services::SETTING_MaxTimeOutAllowed,
                                   Velmar::Services::Variant(QVariant(qulonglong(300))));
    VelmarTest::RawTcpServer server([](VelmarTest::RawConnection& connection) {
        connection.readRequest();
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(100, 'x'));
        connection.waitForClose(30000);
    });
    const Outcome outcome = run(QString::fromStdString(server.url("/stall.zip")));
    Velmar::Services::writeSetting(Velmar::Services::SETTING_MaxTimeOutAllowed,
                                   Velmar::Services::Variant(QVariant(qulonglong(0))));
    EXPECT_FALSE(outcome.complete);
    EXPECT_EQ(outcome.failures, 1);
    EXPECT_EQ(outcome.error.code, static_cast<int>(QNetworkReply::OperationCanceledError));
    expectNothingLeft();
}

// The disk refuses more than 1 MiB (a file-size limit, its signal ignored, in a process of the
// case's own): one failure, and the transfer stops long before the 64 MiB are sent. The
// unfinished file is gone by the time the failure is told: a flow that ends the program on it
// leaves the room free.
TEST_F(Download, WriteErrorFailsOnceAndStopsTheTransfer)
{
    if (!VelmarTest::inFreshProcess()) {
        std::string output;
        EXPECT_EQ(VelmarTest::runCurrentTestInFreshProcess(&output), 0) << output;
        return;
    }
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit {1 << 20, 1 << 20};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    HttpTestServer server;
    constexpr qint64 size = 64LL * 1024 * 1024;
    server.route("GET", "/big.zip", [](const VelmarTest::HttpRequest&) {
        HttpResponse response;
        response.source = VelmarTest::BodySource::pattern(size);
        return response;
    });
    bool partialWhenTold = true;
    QObject::connect(&mController, &UpdateDownloadController::fileDownloadFailed, &mController,
                     [&] { partialWhenTold = QFileInfo::exists(mTarget + ".part"); }, Qt::DirectConnection);
    const Outcome outcome = run(server.url("/big.zip").toString());
    EXPECT_FALSE(outcome.complete);
    EXPECT_FALSE(partialWhenTold);
    EXPECT_EQ(outcome.error.code, static_cast<int>(QFileDevice::WriteError)) << lastMessage(outcome.error).toStdString();
    EXPECT_TRUE(lastMessage(outcome.error).startsWith("IO error writing staged file: " + mTarget + " ; "));
    // Once the server saw the connection end, the aborted reply's end has run as well.
    ASSERT_TRUE(server.waitForOpenConnectionsAtMost(0, 30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(mAllFailures.size(), 1);
    EXPECT_LT(server.bytesSent(1), size);
    expectNothingLeft();
}

} // namespace
