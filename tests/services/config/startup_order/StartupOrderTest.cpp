// The setup's start-up order from the settings manager to the override settings: the stored
// configuration, the synchronous download when it is missing, and which of the core ini and the
// configuration sets a default last. Every case runs in a new process of this program, started
// with the setup's arguments, on a fresh machine root.

#include "DynConfigTestSupport.h"
#include "ThinSetup/ThinSetupApplication.h"
#include "SettingsTestSupport.h"
#include "services/common/ServicesConstants.h"
#include "services/config/VelmarConfigService.h"
#include "services/log/Logger.h"
#include "services/restrictedaccessmode/RestrictedAccessModeService.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"
#include "helpers/FreshProcess.h"
#include "helpers/HttpTestServer.h"
#include "helpers/TestEnvironment.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>

using namespace Velmar::Services;
using namespace DynConfigTest;
using SettingsTest::inFreshMachine;
using SettingsTest::machineRoot;
using SettingsTest::StatementRecorder;

namespace {

const QString kStoredChatUrl = QStringLiteral("https://chat.stored.example.test");
const QString kRefreshWarning = QStringLiteral("ConfigService initialization failed, refreshing config file from server");

// The setup application's start-up, in its order, from the restricted-access-mode client to the
// override settings; the steps run one by one where a case looks in between. The configuration
// step is the application's own.
struct StartupOrder {
    QString coreIni;

    void startSettings()
    {
        RestrictedAccessModeService::createRestrictedAccessModeClient();
        SettingsManager::init(coreIni);
    }
    void startConfiguration() { Velmar::ThinSetup::ThinSetupApplication::startDynamicConfiguration(); }
    void loadOverridesAgain() { SettingsManager::instance()->loadOverrideSettings(); }
    void run()
    {
        startSettings();
        startConfiguration();
        loadOverridesAgain();
    }
};

// Runs `body` in a new process of this program started with `arguments`, on a fresh machine.
void inStartedProcess(const std::string& arguments, const std::function<void()>& body)
{
    if (VelmarTest::inFreshProcess()) {
        inFreshMachine(body);
        return;
    }
    std::string output;
    EXPECT_EQ(VelmarTest::runCurrentTestInFreshProcess(&output, {}, arguments), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

QString writeCoreIni(const QByteArray& content)
{
    const QString path = machineRoot() + QStringLiteral("/Velmar/YarroCore.ini");
    writeFile(path, content);
    return path;
}

// The stored file as the server hands it out: the fixture through `openssl enc -base64`.
void storeFixtureAs(const QString& fileName)
{
    const QByteArray xml = readFile(QStringLiteral(VELMAR_FIXTURES "/startup_order/cfg.xml"));
    ASSERT_FALSE(xml.isEmpty());
    writeFile(configurationFile(fileName), encrypted(xml, false));
}

// Points the configuration downloads at a local address and records the addresses they were
// meant for.
class DownloadsTo {
public:
    explicit DownloadsTo(const QUrl& local)
    {
        VelmarConfigService::setDownloadUrlRewriteForTest([this, local](const QUrl& url) {
            std::lock_guard<std::mutex> lock(mMutex);
            mRequested.append(url.toString());
            QUrl target = local;
            target.setPath(url.path());
            return target;
        });
    }
    ~DownloadsTo() { VelmarConfigService::setDownloadUrlRewriteForTest({}); }
    QStringList requested()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mRequested;
    }

private:
    std::mutex mMutex;
    QStringList mRequested;
};

// A local address nothing listens on.
QUrl nowhere()
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(VelmarTest::HttpTestServer::closedPort()));
}

} // namespace

TEST(StartupOrder, StoredConfigurationOfTheArgumentsEnvironment)
{
    inStartedProcess("'-EnvironmentName:integration'", [] {
        storeFixtureAs(QStringLiteral("integration.wad"));
        DownloadsTo downloads(nowhere());
        StatementRecorder log;
        StartupOrder startup;
        // The argument wins over the core ini's environment.
        startup.coreIni = writeCoreIni("[Connection]\nEnvironmentName=production\n");
        startup.run();

        EXPECT_EQ(readSetting(SETTING_EnvironmentName).toString(), QStringLiteral("integration"));
        EXPECT_TRUE(VelmarConfigService::instance()->configFilePath().endsWith(QStringLiteral("/integration.wad")));
        EXPECT_EQ(VelmarConfigService::instance()->serviceUrl(QStringLiteral("ChatURL")), kStoredChatUrl);
        EXPECT_EQ(readSetting(SETTING_ChatURL).toString(), kStoredChatUrl);
        EXPECT_EQ(readSetting(SETTING_OnlineLoginServiceUrl).toString(), QStringLiteral("p/pc/stored"));
        // Integration has no built-in list: nothing else stands in for the stored file.
        EXPECT_EQ(VelmarConfigService::instance()->serviceUrl(QStringLiteral("AchievementServiceURL")), QString());
        EXPECT_FALSE(log.has(LogWarning, QString::fromStdString(kProductName) + kRefreshWarning));
        EXPECT_TRUE(downloads.requested().isEmpty());
        VelmarConfigService::release();
    });
}

TEST(StartupOrder, MissingFileIsDownloadedAndTheSecondInitUsesIt)
{
    inStartedProcess("'-EnvironmentName:integration'", [] {
        VelmarTest::HttpTestServer server;
        const QByteArray served = encrypted(
            document({{QStringLiteral("ChatURL"), QStringLiteral("https://chat.downloaded.example.test")}}), true);
        ASSERT_EQ(served.count('\n'), 0) << "served as one Base64 line";
        VelmarTest::HttpResponse response;
        response.body = served;
        server.routePrefix("GET", "/autopatch/2/init/", [response](const VelmarTest::HttpRequest&) { return response; });
        DownloadsTo downloads(server.url());
        StatementRecorder log;
        StartupOrder startup;
        startup.run();

        // The stored file was missing: one refresh from the server, and the second init took it.
        EXPECT_TRUE(log.has(LogWarning, QString::fromStdString(kProductName) + kRefreshWarning));
        // The instance in force is the second one, made from the downloaded file.
        EXPECT_EQ(VelmarConfigService::instance()->configurationError(), ConfigurationNoError);
        EXPECT_TRUE(VelmarConfigService::instance()->configurationSuccessful());
        ASSERT_EQ(downloads.requested().size(), 1);
        EXPECT_TRUE(downloads.requested().first().startsWith(
            QStringLiteral("https://integration.clientconfig.velmar.com/autopatch/2/init/")))
            << downloads.requested().first().toStdString();
        EXPECT_EQ(readSetting(SETTING_ChatURL).toString(), QStringLiteral("https://chat.downloaded.example.test"));

        const QString wad = configurationFile(QStringLiteral("integration.wad"));
        EXPECT_EQ(readFile(wad), served);
        int exitCode = -1;
        VelmarTest::runShell(std::string("openssl enc -d -aes-128-ecb -K ") + kOpensslKeyHex + " -base64 -A < '"
                                 + wad.toStdString() + "' | xmllint --noout -",
                             &exitCode);
        EXPECT_EQ(exitCode, 0);
        VelmarConfigService::release();
    });
}

TEST(StartupOrder, CoreIniLoadedAgainWinsOverTheConfiguration)
{
    inStartedProcess("'-EnvironmentName:integration'", [] {
        storeFixtureAs(QStringLiteral("integration.wad"));
        const QString iniChatUrl = QStringLiteral("https://chat.ini.example.test");
        StartupOrder startup;
        startup.coreIni = writeCoreIni(QByteArray("[URLS]\nChatURL=") + iniChatUrl.toUtf8() + "\n");
        // Whichever writes the default last wins, step by step.
        startup.startSettings();
        EXPECT_EQ(readSetting(SETTING_ChatURL).toString(), iniChatUrl);
        startup.startConfiguration();
        EXPECT_EQ(readSetting(SETTING_ChatURL).toString(), kStoredChatUrl);
        startup.loadOverridesAgain();
        EXPECT_EQ(readSetting(SETTING_ChatURL).toString(), iniChatUrl);
        // The configuration's own answer is not touched; what the ini does not name keeps the
        // configured value.
        EXPECT_EQ(VelmarConfigService::instance()->serviceUrl(QStringLiteral("ChatURL")), kStoredChatUrl);
        EXPECT_EQ(readSetting(SETTING_FriendsURL).toString(), QStringLiteral("https://friends.stored.example.test"));
        VelmarConfigService::release();
    });
}

TEST(StartupOrder, ProductionStartsOnTheBuiltInListWithoutFileOrServer)
{
    inStartedProcess(std::string(), [] {
        DownloadsTo downloads(nowhere());
        StatementRecorder log;
        StartupOrder startup;
        startup.coreIni = machineRoot() + QStringLiteral("/Velmar/YarroCore.ini"); // not there
        startup.run();

        EXPECT_EQ(readSetting(SETTING_EnvironmentName).toString(), QStringLiteral("production"));
        EXPECT_EQ(VelmarConfigService::instance()->configurationError(), ConfigurationFileOpenFailed);
        EXPECT_FALSE(VelmarConfigService::instance()->configurationSuccessful());
        EXPECT_EQ(VelmarConfigService::instance()->serviceUrl(QStringLiteral("achievementserviceurl")),
                  QStringLiteral("https://achievements.velmar.com/achievements"));
        EXPECT_EQ(readSetting(SETTING_ChatURL).toString(), QStringLiteral("https://chat.velmar.com"));
        EXPECT_FALSE(log.has(LogWarning, QString::fromStdString(kProductName) + kRefreshWarning));
        EXPECT_TRUE(downloads.requested().isEmpty());
        VelmarConfigService::release();
    });
}
