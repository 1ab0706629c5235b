// Reading the dynamic configuration: environments, file forms, the URL map and its failures.

#include "DynConfigTestSupport.h"
#include "SettingsTestSupport.h"
#include "services/config/VelmarConfigService.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"
#include "helpers/HttpTestServer.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Velmar::Services;
using namespace DynConfigTest;
using SettingsTest::inFreshMachine;

namespace {

const QString kBuiltInAchievements = QStringLiteral("https://achievements.velmar.com/achievements");

// The download address the service would use, recorded on its way to a closed port.
QString downloadAddress(VelmarConfigService* service)
{
    QUrl seen;
    VelmarConfigService::setDownloadUrlRewriteForTest([&](const QUrl& url) {
        seen = url;
        return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(VelmarTest::HttpTestServer::closedPort()));
    });
    EXPECT_FALSE(service->downloadConfigSync(10000));
    VelmarConfigService::setDownloadUrlRewriteForTest({});
    return seen.toString();
}

} // namespace

TEST(Configuration, ProductionWithoutFileStandsOnTheBuiltInList)
{
    inFreshMachine([] {
        prepareMachine(QStringLiteral("Production"));
        EXPECT_TRUE(VelmarConfigService::init());
        VelmarConfigService* service = VelmarConfigService::instance();
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(service->configurationError(), ConfigurationFileOpenFailed);
        EXPECT_FALSE(service->configurationSuccessful());
        for (const QString& name : {QStringLiteral("AchievementServiceURL"), QStringLiteral("achievementserviceurl"),
                                    QStringLiteral("ACHIEVEMENTSERVICEURL")}) {
            EXPECT_EQ(service->serviceUrl(name), kBuiltInAchievements);
            EXPECT_EQ(Velmar::URI::get(name), kBuiltInAchievements);
        }
        EXPECT_EQ(service->serviceUrl(QStringLiteral("NoSuchService")), QString());
        // The URL settings took the built-in values.
        EXPECT_EQ(QString(readSetting(SETTING_AchievementServiceURL)), kBuiltInAchievements);
        // The fallback white list: exact https origins only.
        QStringList whiteList = service->clientAccessWhiteListUrls().urls;
        EXPECT_EQ(whiteList.size(), 51);
        EXPECT_EQ(whiteList.removeDuplicates(), 0);
        for (const QString& url : whiteList) {
            const QUrl parsed(url);
            EXPECT_EQ(parsed.scheme(), QStringLiteral("https")) << url.toStdString();
            EXPECT_TRUE(parsed.path().isEmpty() && !url.contains(QLatin1Char('*'))) << url.toStdString();
        }
        VelmarConfigService::release();
        EXPECT_EQ(VelmarConfigService::instance(), nullptr);
        EXPECT_EQ(Velmar::URI::get(QStringLiteral("AchievementServiceURL")), QString());
    });
}

TEST(Configuration, OtherEnvironmentWithoutFileFails)
{
    inFreshMachine([] {
        prepareMachine(QStringLiteral("integration"));
        EXPECT_FALSE(VelmarConfigService::init());
        VelmarConfigService* service = VelmarConfigService::instance();
        ASSERT_NE(service, nullptr);
        EXPECT_FALSE(service->isConfigOk());
        EXPECT_EQ(service->configurationError(), ConfigurationFileOpenFailed);
        EXPECT_EQ(service->serviceUrl(QStringLiteral("AchievementServiceURL")), QString());
        // Settings stay uninitialised.
        EXPECT_EQ(QString(readSetting(SETTING_AchievementServiceURL)), QString());
        VelmarConfigService::release();
    });
}

TEST(Configuration, EnvironmentNamesTheFileAndTheDownloadHost)
{
    const struct {
        const char* environment;
        const char* fileName;
        const char* urlStart;
    } cases[] = {
        {"PRODUCTION", "production.wad", "https://clientconfig.velmar.com/autopatch/2/init/"},
        {"Integration", "integration.wad", "https://integration.clientconfig.velmar.com/autopatch/2/init/"},
        {"fc.qa", "fc_qa.wad", "https://qa.clientconfig.velmar.com/autopatch/2/init/"},
        {"my.test-env", "my_test_env.wad", "https://my-test-env.clientconfig.velmar.com/autopatch/2/init/"},
    };
    for (const auto& c : cases) {
        inFreshMachine([&c] {
            prepareMachine(QString::fromLatin1(c.environment));
            VelmarConfigService::init();
            VelmarConfigService* service = VelmarConfigService::instance();
            EXPECT_EQ(QFileInfo(service->configFilePath()).fileName(), QString::fromLatin1(c.fileName));
            const QString address = downloadAddress(service);
            EXPECT_TRUE(address.startsWith(QString::fromLatin1(c.urlStart))) << address.toStdString();
            // The build's version: four dot-separated numbers.
            EXPECT_TRUE(QRegExp(QStringLiteral("\\d+\\.\\d+\\.\\d+\\.\\d+"))
                            .exactMatch(address.mid(int(strlen(c.urlStart)))))
                << address.toStdString();
            VelmarConfigService::release();
        });
    }
}

TEST(Configuration, EncryptedFileOnOneLineOrWrapped)
{
    for (const bool oneLine : {true, false}) {
        inFreshMachine([oneLine] {
            prepareMachine(QStringLiteral("integration"));
            // Long enough that the wrapped form spans many lines.
            const QString longValue = QStringLiteral("https://chat.example.test/") + QString(300, QLatin1Char('p'));
            const QByteArray wad = encrypted(document({{QStringLiteral("ChatURL"), longValue}}), oneLine);
            EXPECT_EQ(wad.count('\n') > 3, !oneLine);
            writeFile(configurationFile(QStringLiteral("integration.wad")), wad);
            EXPECT_TRUE(VelmarConfigService::init());
            VelmarConfigService* service = VelmarConfigService::instance();
            EXPECT_TRUE(service->configurationSuccessful());
            EXPECT_EQ(service->configurationError(), ConfigurationNoError);
            EXPECT_EQ(service->serviceUrl(QStringLiteral("chaturl")), longValue);
            EXPECT_EQ(QString(readSetting(SETTING_ChatURL)), longValue);
            // No built-in list outside production.
            EXPECT_EQ(service->serviceUrl(QStringLiteral("AchievementServiceURL")), QString());
            VelmarConfigService::release();
        });
    }
}

TEST(Configuration, OverrideInitUrlReadsPlainXmlOnlyForTheLowerCaseExtension)
{
    const struct {
        const char* fileName;
        bool encrypt;
        ConfigurationError error;
    } cases[] = {
        {"{environment}.xml", false, ConfigurationNoError},
        {"{environment}.XML", true, ConfigurationNoError},
        {"{environment}.XML", false, ConfigurationDecryptFailed},
    };
    for (const auto& c : cases) {
        inFreshMachine([&c] {
            prepareMachine(QStringLiteral("fc.qa"));
            const QString folder = SettingsTest::machineRoot() + QStringLiteral("/override");
            const QString pattern = folder + QLatin1Char('/') + QString::fromLatin1(c.fileName);
            const QByteArray xml = document({{QStringLiteral("ChatURL"), QStringLiteral("https://chat.example.test")}});
            writeFile(QString(pattern).replace(QStringLiteral("{environment}"), QStringLiteral("fc_qa")),
                      c.encrypt ? encrypted(xml, true) : xml);
            SETTING_OverrideInitURL.updateDefaultValue(Variant(pattern));
            VelmarConfigService::init();
            VelmarConfigService* service = VelmarConfigService::instance();
            EXPECT_EQ(service->configFilePath(), QString(pattern).replace(QStringLiteral("{environment}"), QStringLiteral("fc_qa")));
            EXPECT_EQ(service->configurationError(), c.error) << c.fileName << " encrypted " << c.encrypt;
            EXPECT_EQ(service->isConfigOk(), c.error == ConfigurationNoError);
            VelmarConfigService::release();
        });
    }
}

TEST(Configuration, CmsStageReplacesThePlaceholder)
{
    const struct {
        const char* stage;
        const char* expected;
    } cases[] = {
        {"stage1", "https://chat.example.test/stage1/chat"},
        {"", "https://chat.example.test/chat"},
        {"LIVE", "https://chat.example.test/chat"},
    };
    for (const auto& c : cases) {
        inFreshMachine([&c] {
            prepareMachine(QStringLiteral("integration"));
            SETTING_VelmarXcmsStage.updateDefaultValue(Variant(QString::fromLatin1(c.stage)));
            writeFile(configurationFile(QStringLiteral("integration.wad")),
                      encrypted(document({{QStringLiteral("ChatURL"), QStringLiteral("https://chat.example.test/{cmsstage}chat")},
                                          {QStringLiteral("GamesServiceURL"), QStringLiteral("{CMSSTAGE}")}}),
                                true));
            ASSERT_TRUE(VelmarConfigService::init());
            VelmarConfigService* service = VelmarConfigService::instance();
            EXPECT_EQ(service->serviceUrl(QStringLiteral("ChatURL")), QString::fromLatin1(c.expected));
            // The placeholder is matched with its case.
            EXPECT_EQ(service->serviceUrl(QStringLiteral("GamesServiceURL")), QStringLiteral("{CMSSTAGE}"));
            VelmarConfigService::release();
        });
    }
}

TEST(Configuration, ProductionDocumentIsCheckedAgainstTheBuiltInList)
{
    inFreshMachine([] {
        prepareMachine(QStringLiteral("production"));
        writeFile(configurationFile(QStringLiteral("production.wad")),
                  encrypted(document({{QStringLiteral("ChatURL"), QStringLiteral("https://chat.example.test")},
                                      {QStringLiteral("FooServiceURL"), QStringLiteral("https://foo.example.test")}}),
                            true));
        SettingsTest::StatementRecorder log;
        ASSERT_TRUE(VelmarConfigService::init());
        VelmarConfigService* service = VelmarConfigService::instance();
        EXPECT_TRUE(log.has(LogError, QStringLiteral("Configuration contains wrong number of values")));
        EXPECT_TRUE(log.has(LogError, QStringLiteral("Configuration contains an unrecognized key FooServiceURL")));
        EXPECT_FALSE(log.has(LogError, QStringLiteral("Configuration contains an unrecognized key ChatURL")));
        // Stored all the same, over the built-in list.
        EXPECT_EQ(service->serviceUrl(QStringLiteral("fooserviceurl")), QStringLiteral("https://foo.example.test"));
        EXPECT_EQ(service->serviceUrl(QStringLiteral("ChatURL")), QStringLiteral("https://chat.example.test"));
        EXPECT_EQ(service->serviceUrl(QStringLiteral("AchievementServiceURL")), kBuiltInAchievements);
        // A readable file brings its own white list (here none), not the fallback.
        EXPECT_TRUE(service->clientAccessWhiteListUrls().urls.isEmpty());
        VelmarConfigService::release();
    });
}

TEST(Configuration, UnreadableFilesAreReported)
{
    const QString longPath = QStringLiteral("/") + QString(220, QLatin1Char('d'));
    const struct {
        const char* name;
        QByteArray content; // "@xml:" prefix: encrypted from the rest
        ConfigurationError error;
        const char* kind;
        const char* detailStart;
    } cases[] = {
        {"bad base64", "!!!! not base64 ####", ConfigurationDecryptFailed, "configServiceFailedDecryption",
         "Failed to decrypt any data"},
        {"empty file", "", ConfigurationDecryptFailed, "configServiceFailedDecryption", "Failed to decrypt any data"},
        {"not xml", "@xml:this is <not xml", ConfigurationParseFailed, "configServiceFailedParse", "Unable to parse XML: "},
        {"too deep", "@deep", ConfigurationParseFailed, "configServiceFailedParse", "Unable to parse XML: "},
    };
    for (const auto& c : cases) {
        inFreshMachine([&c, &longPath] {
            prepareMachine(QStringLiteral("integration"));
            // A long folder name makes the parse failure's text run past 200 characters.
            const QString path = SettingsTest::machineRoot() + longPath + QStringLiteral("/{environment}.wad");
            SETTING_OverrideInitURL.updateDefaultValue(Variant(path));
            QByteArray content = c.content;
            if (content.startsWith("@xml:"))
                content = encrypted(content.mid(5), true);
            else if (content == "@deep")
                content = encrypted(QByteArray("<a>").repeated(600) + QByteArray("</a>").repeated(600), true);
            writeFile(QString(path).replace(QStringLiteral("{environment}"), QStringLiteral("integration")), content);
            SettingsTest::StatementRecorder log;
            EXPECT_FALSE(VelmarConfigService::init()) << c.name;
            VelmarConfigService* service = VelmarConfigService::instance();
            EXPECT_EQ(service->configurationError(), c.error) << c.name;
            EXPECT_EQ(service->configurationErrors().first, QString::fromLatin1(c.kind)) << c.name;
            EXPECT_TRUE(service->configurationErrors().second.startsWith(QString::fromLatin1(c.detailStart))) << c.name;
            EXPECT_LE(service->configurationErrors().second.size(), 200) << c.name;
            if (c.error == ConfigurationDecryptFailed) {
                EXPECT_EQ(service->parsingError(),
                          QStringLiteral("Failed to decrypt config service response: ") + service->configFilePath());
            } else {
                EXPECT_EQ(service->parsingError().size(), 200) << c.name;
                EXPECT_TRUE(service->parsingError().startsWith(QStringLiteral("Failed to parse config service response XML: ")));
            }
            bool logged = false;
            for (const auto& statement : log.statements)
                logged = logged || (statement.first == LogError && statement.second.startsWith(QStringLiteral("Failed to")));
            EXPECT_TRUE(logged) << c.name;
            VelmarConfigService::release();
        });
    }
}

TEST(Configuration, ParseErrorDetailIsCutTo200Characters)
{
    inFreshMachine([] {
        prepareMachine(QStringLiteral("integration"));
        // An undeclared entity's name goes into the parser's message.
        const QByteArray xml = "<r>&" + QByteArray(400, 'e') + ";</r>";
        writeFile(configurationFile(QStringLiteral("integration.wad")), encrypted(xml, true));
        EXPECT_FALSE(VelmarConfigService::init());
        VelmarConfigService* service = VelmarConfigService::instance();
        EXPECT_EQ(service->configurationError(), ConfigurationParseFailed);
        EXPECT_EQ(service->configurationErrors().second.size(), 200)
            << service->configurationErrors().second.toStdString();
        EXPECT_TRUE(service->configurationErrors().second.startsWith(QStringLiteral("Unable to parse XML: ")));
        VelmarConfigService::release();
    });
}

TEST(Configuration, OverridesReplaceECommerceValuesAndTakeTheDocumentStage)
{
    inFreshMachine([] {
        prepareMachine(QStringLiteral("integration"));
        SETTING_OverridesEnabled.updateDefaultValue(Variant(true));
        SETTING_OverrideFullEntitlementRefreshThrottle.updateDefaultValue(Variant(0));
        SETTING_OverrideQuillmarksTelemetryDelay.updateDefaultValue(Variant(0));
        SETTING_OverrideQuillmarksEntitlementRefreshTimeout.updateDefaultValue(Variant(77));
        SETTING_OverrideRefreshEntitlementsOnQuillmarks.updateDefaultValue(Variant(QStringLiteral("1")));
        SETTING_OverrideCatalogDefinitionMaxAgeDays.updateDefaultValue(Variant(-1));
        const QString records = QStringLiteral(
            "<CMSStageConfig><cmsStage>stage2</cmsStage></CMSStageConfig>"
            "<ECommerceConfig><refreshEntitlementsOnQuillmarks>false</refreshEntitlementsOnQuillmarks>"
            "<quillmarksTelemetryDelay>1234</quillmarksTelemetryDelay>"
            "<fullEntitlementRefreshThrottle>5555</fullEntitlementRefreshThrottle>"
            "<catalogDefinitionMaxAgeDays>30</catalogDefinitionMaxAgeDays></ECommerceConfig>");
        writeFile(configurationFile(QStringLiteral("integration.wad")),
                  encrypted(document({{QStringLiteral("ChatURL"), QStringLiteral("https://c/{cmsstage}x")}}, records), true));
        SettingsTest::StatementRecorder log;
        ASSERT_TRUE(VelmarConfigService::init());
        VelmarConfigService* service = VelmarConfigService::instance();
        const server::ECommerceConfigT ecommerce = service->ecommerceConfig();
        EXPECT_EQ(ecommerce.fullEntitlementRefreshThrottle, 0);   // 0 counts for the throttle
        EXPECT_EQ(ecommerce.quillmarksTelemetryDelay, 1234);      // but not for the delay
        EXPECT_EQ(ecommerce.quillmarksEntitlementRefreshTimeout, 77);
        EXPECT_TRUE(ecommerce.refreshEntitlementsOnQuillmarks);
        EXPECT_EQ(ecommerce.catalogDefinitionMaxAgeDays, 30);      // -1 is not taken
        EXPECT_EQ(QString(readSetting(SETTING_VelmarXcmsStage)), QStringLiteral("stage2"));
        EXPECT_TRUE(log.has(LogEvent, QStringLiteral("Setting CMSStage from server config: stage2")));
        // The map was built before the stage was taken.
        EXPECT_EQ(service->serviceUrl(QStringLiteral("ChatURL")), QStringLiteral("https://c/x"));
        // A second start uses it.
        ASSERT_TRUE(VelmarConfigService::init());
        EXPECT_EQ(VelmarConfigService::instance()->serviceUrl(QStringLiteral("ChatURL")), QStringLiteral("https://c/stage2/x"));
        EXPECT_TRUE(log.has(LogEvent, QStringLiteral("Setting CMSStage from local config: stage2")));
        VelmarConfigService::release();
    });
}

TEST(Configuration, KeyComesFromItsSetting)
{
    inFreshMachine([] {
        prepareMachine(QStringLiteral("integration"));
        writeFile(configurationFile(QStringLiteral("integration.wad")),
                  encrypted(document({{QStringLiteral("ChatURL"), QStringLiteral("https://chat.example.test")}}), true));
        SETTING_DynamicConfigKey.updateDefaultValue(Variant(QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA==")));
        SettingsTest::StatementRecorder log;
        EXPECT_FALSE(VelmarConfigService::init());
        EXPECT_EQ(VelmarConfigService::instance()->configurationError(), ConfigurationDecryptFailed);
        SETTING_DynamicConfigKey.updateDefaultValue(Variant(QStringLiteral("Qm7rTzW4bLx9cVn2Hd5kJg==")));
        EXPECT_TRUE(VelmarConfigService::init());
        for (const auto& statement : log.statements)
            EXPECT_FALSE(statement.second.contains(QStringLiteral("Qm7rTzW4bLx9cVn2Hd5kJg"))) << statement.second.toStdString();
        VelmarConfigService::release();
    });
}
