// Downloading the configuration file: replacement in place, failures that keep the old file,
// retries and their telemetry.

#include "DynConfigTestSupport.h"
#include "SettingsTestSupport.h"
#include "../../platform/TelemetryRecorder.h"
#include "services/config/VelmarConfigService.h"
#include "services/connection/ConnectionStatesService.h"
#include "services/network/GlobalConnectionStateMonitor.h"
#include "services/log/Logger.h"
#include "services/rest/NetworkAccessManager.h"
#include "helpers/HttpTestServer.h"
#include "helpers/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace Velmar::Services;
using namespace DynConfigTest;
using SettingsTest::inFreshMachine;
using VelmarTest::HttpResponse;
using VelmarTest::HttpTestServer;

namespace {

const QByteArray kOldFile = "old configuration, left alone\n";

// An integration machine with a stored file, a started service and its downloads pointed at
// the local server.
struct DownloadCase {
    HttpTestServer server;
    QString wad;
    QByteArray served;
    std::vector<int> scheduled;

    explicit DownloadCase(bool online = true)
    {
        prepareMachine(QStringLiteral("integration"));
        wad = configurationFile(QStringLiteral("integration.wad"));
        writeFile(wad, kOldFile);
        served = encrypted(document({{QStringLiteral("ChatURL"), QStringLiteral("https://chat.example.test")}}), true);
        VelmarConfigService::init();
        VelmarConfigService::setDownloadUrlRewriteForTest(
            [this](const QUrl& url) { return server.url(url.path()); });
        VelmarConfigService::setDownloadScheduleObserverForTest([this](int ms) { scheduled.push_back(ms); });
        // The machine's connectivity as the stand-in reports it, read by the global monitor.
        writeFile(SettingsTest::machineRoot() + QStringLiteral("/network-connectivity"),
                  online ? QByteArray("0x40") : QByteArray("0"));
        Network::GlobalConnectionStateMonitor::init();
    }
    ~DownloadCase()
    {
        VelmarConfigService::release();
        VelmarConfigService::setDownloadUrlRewriteForTest({});
        VelmarConfigService::setDownloadScheduleObserverForTest({});
        Network::GlobalConnectionStateMonitor::release();
    }
    void answer(int status, const QByteArray& body)
    {
        HttpResponse response;
        response.status = status;
        response.body = body;
        server.routePrefix("GET", "/autopatch/2/init/", [response](const VelmarTest::HttpRequest&) { return response; });
    }
    VelmarConfigService* service() { return VelmarConfigService::instance(); }
    // Every answer waits for the returned latch.
    std::shared_ptr<VelmarTest::ResponseLatch> holdAnswers()
    {
        auto latch = std::make_shared<VelmarTest::ResponseLatch>();
        HttpResponse held;
        held.body = served;
        held.latch = latch;
        server.routePrefix("GET", "/", [held](const VelmarTest::HttpRequest&) { return held; });
        return latch;
    }
};

// A download that started ends by the manager's transfer timeout, answered or not; a statement
// or an answer still missing after twice that is a fault. A loaded machine stretches a good
// local download past any few seconds.
constexpr int kDownloadEndsMs = 2 * NetworkAccessManager::kDefaultTransferTimeoutMs;

// Runs `start` and waits for a log statement that begins with `prefix`.
void waitForStatement(const QString& prefix, const std::function<void()>& start)
{
    QEventLoop loop;
    QObject::connect(Logger::Instance(), &Logger::onNewLogEntry, &loop,
                     [&loop, prefix](LogMsgType, const QString&, const QString& message, const QString&, int) {
                         if (message.startsWith(prefix))
                             loop.quit();
                     }, Qt::QueuedConnection);
    QTimer::singleShot(kDownloadEndsMs, &loop, &QEventLoop::quit);
    start();
    loop.exec();
}

// A small document that declares one 4,000-character entity and uses it 50,000 times: expanded,
// a text of 200 million characters.
QByteArray entityDocument()
{
    return "<?xml version=\"1.0\"?><!DOCTYPE configuration [<!ENTITY e \"" + QByteArray(4000, 'a')
           + "\">]><configuration>" + QByteArray("&e;").repeated(50000) + "</configuration>";
}

// The most this process has held in memory so far, in KiB.
long peakResidentKiB()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool sameFileContent(const QString& path, const QByteArray& expected)
{
    const QString copy = SettingsTest::machineRoot() + QStringLiteral("/expected");
    writeFile(copy, expected);
    int exitCode = -1;
    VelmarTest::runShell("cmp -s '" + path.toStdString() + "' '" + copy.toStdString() + "'", &exitCode);
    return exitCode == 0;
}

} // namespace

TEST(Download, SuccessReplacesTheFileByteForByte)
{
    inFreshMachine([] {
        DownloadCase c;
        c.answer(200, c.served);
        SettingsTest::StatementRecorder log;
        EXPECT_TRUE(c.service()->downloadConfigSync(kDownloadEndsMs));
        EXPECT_TRUE(sameFileContent(c.wad, c.served));
        EXPECT_FALSE(QFile::exists(c.wad + QStringLiteral(".STAGED")));
        EXPECT_TRUE(log.has(LogEvent, QStringLiteral("Successfully downloaded dynamic config file in background.")));
        // The stored file is what the command line tools read.
        int exitCode = -1;
        VelmarTest::runShell(std::string("openssl enc -d -aes-128-ecb -K ") + kOpensslKeyHex + " -base64 -A < '"
                                 + c.wad.toStdString() + "' | xmllint --noout -",
                             &exitCode);
        EXPECT_EQ(exitCode, 0);
        // It takes effect at the next start.
        EXPECT_EQ(c.service()->serviceUrl(QStringLiteral("ChatURL")), QString());
        EXPECT_TRUE(VelmarConfigService::init());
        EXPECT_EQ(c.service()->serviceUrl(QStringLiteral("ChatURL")), QStringLiteral("https://chat.example.test"));
        // The request asked for this build's configuration.
        ASSERT_EQ(c.server.requestCount(), 1);
        EXPECT_TRUE(c.server.requests().first().path().startsWith("/autopatch/2/init/"));
    });
}

TEST(Download, FailuresKeepTheOldFile)
{
    const struct {
        const char* name;
        int status;
        QByteArray body;
        bool result;
        const char* logged;
        int limit = 4 * 1024 * 1024;
    } cases[] = {
        {"not found", 404, "<html/>", false, "Failed background download of dynamic config [error: 203 statusCode: 404]"},
        {"undecryptable body", 200, "this is not the configuration", true, "Failed to decrypt configuration [Server Response].  Falling back on hard-coded values if on production, otherwise exiting..."},
        {"not a document", 200, encrypted("<configuration><unclosed></configuration>", true), true,
         "Dynamic config answer is not a readable document: the stored file is kept."},
        {"entity declarations", 200, encrypted(entityDocument(), true), true,
         "Dynamic config answer is not a readable document: the stored file is kept."},
        {"over the size limit", 200, encrypted(document({}, QString(3000, QLatin1Char('x'))), true), false,
         "Dynamic config answer larger than 2000 bytes: refused", 2000},
    };
    for (const auto& k : cases) {
        inFreshMachine([&k] {
            DownloadCase c;
            SETTING_DynamicConfigMaxBytes.updateDefaultValue(Variant(k.limit));
            c.answer(k.status, k.body);
            SettingsTest::StatementRecorder log;
            EXPECT_EQ(c.service()->downloadConfigSync(kDownloadEndsMs), k.result) << k.name;
            EXPECT_EQ(readFile(c.wad), kOldFile) << k.name;
            EXPECT_FALSE(QFile::exists(c.wad + QStringLiteral(".STAGED"))) << k.name;
            EXPECT_TRUE(log.has(k.status == 200 ? LogError : LogEvent, QString::fromLatin1(k.logged))) << k.name;
            SETTING_DynamicConfigMaxBytes.updateDefaultValue(Variant(4 * 1024 * 1024));
        });
    }
}

TEST(Download, EntityDeclarationsAreRefusedWithoutExpanding)
{
    inFreshMachine([] {
        DownloadCase c;
        c.answer(200, encrypted(entityDocument(), true));
        const long peakBefore = peakResidentKiB();
        EXPECT_TRUE(c.service()->downloadConfigSync(kDownloadEndsMs));
        EXPECT_EQ(readFile(c.wad), kOldFile);
        // A stored file of that kind fails the start as any unreadable document does.
        writeFile(c.wad, encrypted(entityDocument(), false));
        SettingsTest::StatementRecorder log;
        EXPECT_FALSE(VelmarConfigService::init());
        EXPECT_EQ(c.service()->configurationError(), ConfigurationParseFailed);
        EXPECT_TRUE(std::any_of(log.statements.begin(), log.statements.end(), [](const auto& statement) {
            return statement.first == LogError
                   && statement.second.contains(QStringLiteral("ErrorMsg [document type declarations are not accepted]"));
        }));
        // Expanded into the document, the 200 million characters take over 700 MB, the steps
        // without it under 100 MB; the stream reader stops at the declaration, as its message
        // says. The peak is counted rather than the steps' CPU time, which on a loaded machine
        // passed four seconds with nothing expanded.
        EXPECT_LT(peakResidentKiB() - peakBefore, 256 * 1024);
    });
}

TEST(Download, StalledServerFailsByTheTransferTimeoutAndRetries)
{
    inFreshMachine([] {
        DownloadCase c;
        const auto latch = c.holdAnswers();
        c.service()->setDynamicConfigDownloadFailed(QStringLiteral("x:y"));
        // The manager's own default, shortened for the test; the request sets none of its own.
        NetworkAccessManager* manager = NetworkAccessManager::threadDefaultInstance();
        EXPECT_EQ(manager->transferTimeout(), NetworkAccessManager::kDefaultTransferTimeoutMs);
        manager->setTransferTimeout(300);
        SettingsTest::StatementRecorder log;
        waitForStatement(QStringLiteral("Failed background download"),
                         [&c] { QMetaObject::invokeMethod(c.service(), "downloadConfig"); });
        manager->setTransferTimeout(NetworkAccessManager::kDefaultTransferTimeoutMs);
        latch->release();
        EXPECT_TRUE(log.has(LogEvent, QStringLiteral("Failed background download of dynamic config [error: 5 statusCode: 0]")));
        EXPECT_EQ(c.scheduled, std::vector<int>({120000, 7200000}));
        EXPECT_EQ(readFile(c.wad), kOldFile);
    });
}

TEST(Download, SilentServerTimesOut)
{
    inFreshMachine([] {
        DownloadCase c;
        const auto latch = c.holdAnswers();
        // The thread's manager first: making it waits for the system's CA list, which on a
        // loaded machine takes longer than the wait under test.
        ASSERT_NE(Velmar::Services::NetworkAccessManager::threadDefaultInstance(), nullptr);
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(c.service()->downloadConfigSync(3000));
        const qint64 elapsed = clock.elapsed();
        EXPECT_GE(elapsed, 2900);
        // Ended by its own three seconds, not by the manager's minute for a silent transfer: on
        // a loaded machine the return comes seconds late.
        EXPECT_LT(elapsed, 30000);
        EXPECT_EQ(readFile(c.wad), kOldFile);
        latch->release();
    });
}

TEST(Download, FailedRenameKeepsTheOldFile)
{
    // As an ordinary user in a folder that does not let the rename happen; the staged file
    // itself can still be written.
    inFreshMachine(
        [] {
            DownloadCase c;
            c.answer(200, c.served);
            const QString staged = c.wad + QStringLiteral(".STAGED");
            writeFile(staged, QByteArray());
            const QString folder = QFileInfo(c.wad).absolutePath();
            ASSERT_EQ(chmod(QFile::encodeName(staged).constData(), 0666), 0);
            ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0555), 0);
            SettingsTest::StatementRecorder log;
            EXPECT_TRUE(c.service()->downloadConfigSync(kDownloadEndsMs));
            chmod(QFile::encodeName(folder).constData(), 0755);
            EXPECT_EQ(readFile(c.wad), kOldFile);
            EXPECT_TRUE(log.has(LogError, QStringLiteral("Failed to rename dynamic config file from [%1] to [%2].")
                                              .arg(staged, c.wad)));
            EXPECT_FALSE(log.has(LogEvent, QStringLiteral("Successfully downloaded dynamic config file in background.")));
        },
        true);
}

TEST(Download, RetryAfterReportedFailure)
{
    inFreshMachine([] {
        DownloadCase c;
        TelemetryRecorder telemetry;
        c.service()->setDynamicConfigDownloadFailed(QStringLiteral("x:y"));
        EXPECT_EQ(c.service()->configurationError(), ConfigurationDownloadFailed);
        EXPECT_EQ(c.scheduled, std::vector<int>({120000}));
        bool notified = false;
        for (const auto& event : telemetry.take()) {
            std::vector<std::string> texts;
            for (const auto& text : event.texts)
                texts.push_back(text.second);
            notified = notified || (std::find(texts.begin(), texts.end(), "configServiceFailed") != texts.end()
                                    && std::find(texts.begin(), texts.end(), "y") != texts.end());
        }
        EXPECT_TRUE(notified);

        // While the flag stands every finished download schedules the next one in two hours.
        c.answer(404, QByteArray());
        EXPECT_FALSE(c.service()->downloadConfigSync(kDownloadEndsMs));
        EXPECT_EQ(c.scheduled, std::vector<int>({120000, 7200000}));
        // A successful one clears it and schedules nothing.
        c.answer(200, c.served);
        EXPECT_TRUE(c.service()->downloadConfigSync(kDownloadEndsMs));
        c.answer(404, QByteArray());
        EXPECT_FALSE(c.service()->downloadConfigSync(kDownloadEndsMs));
        EXPECT_EQ(c.scheduled, std::vector<int>({120000, 7200000}));
    });
}

TEST(Download, BackgroundDownloadWhenOnline)
{
    inFreshMachine([] {
        DownloadCase c;
        c.answer(200, c.served);
        SettingsTest::StatementRecorder log;
        waitForStatement(QStringLiteral("Successfully downloaded"),
                         [&c] { QMetaObject::invokeMethod(c.service(), "downloadConfig"); });
        EXPECT_TRUE(log.has(LogEvent, QStringLiteral("Starting background download of dynamic config")));
        EXPECT_TRUE(sameFileContent(c.wad, c.served));
    });
}

TEST(Download, OfflineOnlyWaits)
{
    inFreshMachine([] {
        DownloadCase c(false);
        TelemetryRecorder telemetry;
        SettingsTest::StatementRecorder log;
        c.service()->setDynamicConfigDownloadFailed(QStringLiteral("no reason given"));
        QMetaObject::invokeMethod(c.service(), "downloadConfig");
        EXPECT_TRUE(c.scheduled.empty());
        EXPECT_EQ(c.server.requestCount(), 0);
        EXPECT_TRUE(log.has(LogError, QStringLiteral("Connection state service unavailable: the dynamic config download waits for the next start")));
        bool notified = false;
        for (const auto& event : telemetry.take())
            for (const auto& text : event.texts)
                notified = notified || text.second == "Bootstrap Failed to Download Dynamic Config.";
        EXPECT_TRUE(notified);
    });
}

TEST(Download, WaitingDownloadStartsWhenTheMachineComesOnline)
{
    inFreshMachine([] {
        DownloadCase c(false);
        c.answer(200, c.served);
        Connection::ConnectionStatesService::init();
        c.service()->setDynamicConfigDownloadFailed(QStringLiteral("no reason given"));
        EXPECT_EQ(c.server.requestCount(), 0);

        waitForStatement(QStringLiteral("Successfully downloaded"), [] {
            writeFile(SettingsTest::machineRoot() + QStringLiteral("/network-connectivity"), QByteArray("0x40"));
            Network::GlobalConnectionStateMonitor::pollInternetReachability();
        });
        EXPECT_EQ(c.server.requestCount(), 1);
        EXPECT_TRUE(sameFileContent(c.wad, c.served));
        Connection::ConnectionStatesService::release();
    });
}
