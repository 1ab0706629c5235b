// The core ini file: fallbacks without a file, the environment name from the command line and the
// file, per-product entries, value handling of the fixed pairs, secrets kept out of the log and
// damaged files.
#include "SettingsTestSupport.h"

#include "services/log/LogMsgType.h"
#include "services/settings/EnvironmentName.h"
#include "services/settings/OverrideKeys.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"
#include "helpers/ChildProcess.h"
#include "helpers/FreshProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace Velmar::Services;
using namespace SettingsTest;

namespace {

QString writeIni(const QByteArray& content, const QString& name = QStringLiteral("YarroCore.ini"))
{
    const QString path = machineRoot() + QStringLiteral("/ini/") + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    return path;
}

// Starts the manager on the file (or loads it again once the manager runs).
void load(const QString& path)
{
    if (!SettingsManager::instance()) {
        SettingsManager::init(path);
        return;
    }
    SettingsManager::updateOverrideYarroCorePath(path);
    SettingsManager::instance()->loadOverrideSettings();
}

void loadIni(const QByteArray& content)
{
    load(writeIni(content));
}

QString text(const Setting& definition)
{
    return readSetting(definition).toString();
}

const Setting* byName(const QString& key)
{
    const Setting* definition = nullptr;
    return SettingsManager::getSettingByName(key, &definition) ? definition : nullptr;
}

bool anyStatementContains(const StatementRecorder& log, const QString& part)
{
    for (const auto& statement : log.statements)
        if (statement.second.contains(part))
            return true;
    return false;
}

TEST(CoreIni, WithoutUsableFileTheFallbacksAreInForce)
{
    struct Case {
        const char* name;
        bool makeFile;
        QByteArray content;
        bool overridesEnabled;
        const char* environment;
        bool integrationSecret;
    };
    const Case cases[] = {
        {"no file", false, {}, false, "production", false},
        {"0-byte file", true, {}, false, "production", false},
        {"integration", true, "[Connection]\nEnvironmentName=Integration\n", true, "integration", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inFreshMachine([&] {
            load(c.makeFile ? writeIni(c.content) : machineRoot() + QStringLiteral("/absent.ini"));
            EXPECT_EQ(readSetting(SETTING_OverridesEnabled).toQVariant().toBool(), c.overridesEnabled);
            // Without its own entry, ContentDebug follows whether a core ini file is in force.
            EXPECT_EQ(readSetting(SETTING_ContentDebug).toQVariant().toBool(), c.overridesEnabled);
            EXPECT_EQ(text(SETTING_KGLTimer), "3600");
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\{[0-9A-F-]{36}\\}$"))
                            .match(text(SETTING_VelmarSessionKey))
                            .hasMatch())
                << text(SETTING_VelmarSessionKey).toStdString();
            EXPECT_EQ(text(SETTING_EnvironmentName), c.environment);
            EXPECT_EQ(text(SETTING_ClientSecret),
                      c.integrationSecret ? ClientSecretIntegration : ClientSecretProduction);
            EXPECT_NE(SettingsManager::instance()->settingsFor(Setting::Override), nullptr);
        });
    }
}

// The command line's case runs in a process of its own started with the arguments; the expected
// name comes through the environment.
TEST(CoreIni, EnvironmentNameArgumentWinsOverTheFile)
{
    if (VelmarTest::inFreshProcess()) {
        const char* expected = std::getenv("COREINI_EXPECTED_ENVIRONMENT");
        ASSERT_NE(expected, nullptr);
        inFreshMachine([&] {
            StatementRecorder log;
            loadIni("[Connection]\nEnvironmentName=Staging\n");
            EXPECT_EQ(text(SETTING_EnvironmentName), expected);
            // The client secret follows the name in force after the command line.
            EXPECT_EQ(text(SETTING_ClientSecret), ClientSecretIntegration);
            const bool rejected = std::getenv("COREINI_EXPECT_REJECTED") != nullptr;
            EXPECT_EQ(anyStatementContains(log, "Environment name from the command line ignored"),
                      rejected);
        });
        return;
    }
    struct Case {
        const char* arguments;
        const char* expected;
        bool rejected;
    };
    const Case cases[] = {
        {"'-EnvironmentName:INTEGRATION'", "integration", false},
        // Only the exact spelling counts, and only the first such argument.
        {"'-environmentname:x'", "staging", false},
        {"'-EnvironmentName:Fc.QA' '-EnvironmentName:other'", "fc.qa", false},
        // Names that would leave the settings folder or break a host name are kept out.
        {"'-EnvironmentName:../../x'", "staging", true},
        {"'-EnvironmentName:a b'", "staging", true},
        {"'-EnvironmentName:'", "staging", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::string output;
        std::string environment = std::string("COREINI_EXPECTED_ENVIRONMENT=") + c.expected;
        if (c.rejected)
            environment += " COREINI_EXPECT_REJECTED=1";
        EXPECT_EQ(VelmarTest::runCurrentTestInFreshProcess(&output, environment, c.arguments), 0)
            << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
    }
}

TEST(CoreIni, BadEnvironmentNameInTheFileKeepsThePreviousName)
{
    inFreshMachine([] {
        loadIni("[Connection]\nEnvironmentName=Fc-QA_1.x\n");
        EXPECT_EQ(text(SETTING_EnvironmentName), "fc-qa_1.x");
        for (const char* bad : {"a/b", "..\\x", "x y", "n\xC3\xA4me", "a:b"}) {
            SCOPED_TRACE(bad);
            StatementRecorder log;
            // The generic pass of [URLS] reaches the same setting by its key.
            loadIni(QByteArray("[Connection]\nEnvironmentName=") + bad + "\n[URLS]\nEnvironmentName="
                    + bad + "\n");
            EXPECT_EQ(text(SETTING_EnvironmentName), "fc-qa_1.x");
            EXPECT_TRUE(anyStatementContains(log, "Environment name from the core ini file ignored"));
        }
    });
}

TEST(CoreIni, EnvironmentNameCheck)
{
    for (const char* good : {"production", "INTEGRATION", "fc.qa", "my_test-env.2", "."})
        EXPECT_TRUE(isValidEnvironmentName(QString::fromUtf8(good))) << good;
    for (const char* bad : {"", "a/b", "a\\b", "x y", "a:b", "n\xC3\xA4me", "a\nb", "a%2fb"})
        EXPECT_FALSE(isValidEnvironmentName(QString::fromUtf8(bad))) << bad;
}

TEST(CoreIni, ProductEntriesBecomeOverrideDefinitions)
{
    inFreshMachine([] {
        loadIni(";OverrideVersion::a=1\n"
                "; OverrideVersion::b = 2 \n"
                "[Anything]\n"
                "overrideversion::Foo =1\n"
                "OverrideVersion::Rep=first\n"
                "OverrideVersion::Rep=second\n"
                "OverrideVersion::Broken\n"
                "x=y\n"
                "ShowDebugMenu::Menu=on\n"
                "OverrideLumoAPISetting::Api=3\n");
        EXPECT_EQ(byName("OverrideVersion::a"), nullptr);
        ASSERT_NE(byName("OverrideVersion::b"), nullptr);
        EXPECT_EQ(readSetting(*byName("OverrideVersion::b")).toString(), "2");
        // The prefix as the list writes it, the name as the file does; found in any case.
        const Setting* foo = byName("OVERRIDEVERSION::FOO");
        ASSERT_NE(foo, nullptr);
        EXPECT_EQ(foo->name(), "OverrideVersion::Foo");
        EXPECT_EQ(foo->scope(), Setting::Override);
        EXPECT_EQ(readSetting(QStringLiteral("overrideVersion::foo")).toString(), "1");
        ASSERT_NE(byName("OverrideVersion::Rep"), nullptr);
        EXPECT_EQ(readSetting(*byName("OverrideVersion::Rep")).toString(), "second");
        // An "=" on another line is no value of the entry.
        EXPECT_EQ(byName("OverrideVersion::Broken\nx"), nullptr);
        EXPECT_EQ(byName("OverrideVersion::Broken"), nullptr);

        // The reload renews only the prefixes of the manager's own set, from the file beside
        // the program (none here).
        SettingsManager::instance()->reloadProductOverrideSettings();
        EXPECT_EQ(byName("OverrideVersion::Foo"), nullptr);
        EXPECT_EQ(byName("OverrideLumoAPISetting::Api"), nullptr);
        EXPECT_NE(byName("ShowDebugMenu::Menu"), nullptr);

        SettingsManager::instance()->unloadOverrideSettings();
        EXPECT_EQ(byName("ShowDebugMenu::Menu"), nullptr);
        EXPECT_EQ(SettingsManager::instance()->settingsFor(Setting::Override), nullptr);
        // A load always ends with a store, and a second load replaces the first one's entries.
        loadIni("OverrideSalePrice::P=1\n");
        EXPECT_NE(byName("OverrideSalePrice::P"), nullptr);
        loadIni("OverrideSalePrice::Q=1\n");
        EXPECT_EQ(byName("OverrideSalePrice::P"), nullptr);
        EXPECT_NE(byName("OverrideSalePrice::Q"), nullptr);
    });
}

TEST(CoreIni, PairValuesAreHandledAsTheirKindSays)
{
    struct Case {
        const char* ini;
        const Setting* setting;
        const char* expected; // null: unchanged
    };
    const Case cases[] = {
        {"[QA]\nOverrideFullEntitlementRefreshThrottle=\n", &SETTING_OverrideFullEntitlementRefreshThrottle, "0"},
        {"[QA]\nOverrideFullEntitlementRefreshThrottle=12\n", &SETTING_OverrideFullEntitlementRefreshThrottle, "12"},
        {"[QA]\nKGLTimer=\n", &SETTING_KGLTimer, "3600"},
        {"[QA]\nKGLTimer=120\n", &SETTING_KGLTimer, "120"},
        {"[Connection]\nFlushWebCache=TRUE\n", &SETTING_FlushWebCache, "true"},
        {"[Connection]\nFlushWebCache=false\n", &SETTING_FlushWebCache, nullptr},
        {"[LUMO]\nEnableLumoForAll=TRUE\n", &SETTING_EnableLumoForAll, "false"},
        {"[LUMO]\nEnableLumoForAll=1\n", &SETTING_EnableLumoForAll, "true"},
        {"[QA]\nLumoMiniAppBrowser=TRUE\n", &SETTING_LumoMiniAppBrowser, "true"},
        {"[QA]\nShowNetPromoter=yes\n", &SETTING_ShowNetPromoter, "false"},
        {"[Group]\nMaxGroupSize=abc\n", &SETTING_MaxGroupSize, "0"},
        {"[Group]\nMaxGroupSize=99999999999\n", &SETTING_MaxGroupSize, "0"},
        {"[Group]\nMaxGroupSize= 42 \n", &SETTING_MaxGroupSize, "42"},
        {"[Automation]\nNotificationExpiryTime=abc\n", &SETTING_NotificationExpiryTime, nullptr},
        {"[Automation]\nNotificationExpiryTime=99999999999\n", &SETTING_NotificationExpiryTime, nullptr},
        {"[Automation]\nNotificationExpiryTime=30\n", &SETTING_NotificationExpiryTime, "30"},
        {"[Logging]\nLogConsoleDevice=CON\n", &SETTING_LogConsoleDevice, "con"},
        {"[URLS]\nOverrideCustomerSupportPageUrl=https://help.test/\n", &SETTING_CustomerSupportURL, "https://help.test/"},
        {"[Bootstrap]\nEulaLocation=https://eula.test/a-b_c?d\n", &SETTING_BootstrapOverrideUpdateEulaLocation, "https://eula.test/a-b_c?d"},
        {"[Bootstrap]\nEulaLocation=ftp://x\n", &SETTING_BootstrapOverrideUpdateEulaLocation, nullptr},
        {"[Bootstrap]\nEulaLocation=file://C:/x\n", &SETTING_BootstrapOverrideUpdateEulaLocation, nullptr},
        // A key of the section "URLS" that names a setting is taken by the generic pass too.
        {"[URLS]\nChatURL=https://chat.test\n", &SETTING_ChatURL, "https://chat.test"},
        {"[URLS]\n;ChatURL=https://commented.test\n", &SETTING_ChatURL, nullptr},
    };
    inFreshMachine([&] {
        load(machineRoot() + QStringLiteral("/absent.ini"));
        // FlushWebCache's "unchanged" must show against true.
        loadIni("[Connection]\nFlushWebCache=1\n");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.ini);
            const QString before = text(*c.setting);
            loadIni(c.ini);
            EXPECT_EQ(text(*c.setting), c.expected ? QString::fromUtf8(c.expected) : before);
        }
    });
}

TEST(CoreIni, RejectionsAndUnknownKeysAreLogged)
{
    inFreshMachine([] {
        StatementRecorder log;
        loadIni("[URLS]\nRedeemCode.ReturnUrl=https://x.test\nReturnUrlX=1\n"
                "[Bootstrap]\nEulaLocation=ftp://x\n");
        EXPECT_TRUE(log.has(LogDebug, "Setting not found ReturnUrlX so we can't override it"));
        // Only the last run of letters and digits before "=" is a key, and "ReturnUrl" itself
        // has no entry of its own in the section.
        EXPECT_FALSE(anyStatementContains(log, "RedeemCode"));
        EXPECT_FALSE(anyStatementContains(log, "Setting not found ReturnUrl "));
        EXPECT_TRUE(log.has(LogEvent, "Bad EulaLocation override value [\"ftp://x\"], ignored."));
        loadIni("[Bootstrap]\nEulaLocation=file://C:/x\n");
        EXPECT_TRUE(log.has(LogEvent, "Bad EulaLocation override value [\"file://C:/x\"], ignored."));
    });
}

TEST(CoreIni, OnlyTheReadWritePairsReachTheMachineFile)
{
    inFreshMachine([] {
        load(machineRoot() + QStringLiteral("/absent.ini"));
        SettingsManager::instance()->sync();
        const QString machineFile =
            SettingsManager::instance()->settingsFor(Setting::LocalMachine)->fileName();
        const auto keys = [&] {
            std::set<std::string> result;
            std::istringstream lines(xpath(machineFile, "//Setting/@key"));
            for (std::string line; std::getline(lines >> std::ws, line);)
                result.insert(line);
            return result;
        };
        const std::set<std::string> before = keys();

        QFile fixture(QStringLiteral(VELMAR_FIXTURES "/coreini/all-pairs.ini"));
        ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
        // The scrambled keys join the fixture's own [QA] section: a second one would not count.
        QByteArray scrambled = "[QA]\n";
        for (const QString& key : {OverrideConnectPortalBaseUrl, OverrideIdentityPortalBaseUrl,
                                   OverrideLoginSuccessRedirectUrl, OverrideSignInPortalBaseUrl,
                                   OverrideClientId, OverrideClientSecret})
            scrambled += key.toUtf8() + "=7\n";
        const QByteArray content = fixture.readAll().replace("[QA]\n", scrambled);
        StatementRecorder log;
        loadIni(content);
        SettingsManager::instance()->sync();

        std::set<std::string> added;
        for (const std::string& key : keys())
            if (!before.count(key))
                added.insert(key);
        EXPECT_EQ(added, (std::set<std::string>{"key=\"SocialLogLevel\"", "key=\"SocialRtmProductId\""}));
        EXPECT_EQ(readSetting(SETTING_SocialLogLevel).toQVariant().toInt(), 7);
        EXPECT_EQ(text(SETTING_ClientSecret), "7");
        EXPECT_EQ(text(SETTING_ClientId), "7");
        EXPECT_EQ(text(SETTING_SignInPortalBaseUrl), "7");
        EXPECT_EQ(text(SETTING_BootstrapOverrideUpdateEulaLocation), "https://example.test/eula");
        // Every pair names a setting that exists.
        for (const auto& statement : log.statements)
            EXPECT_NE(statement.first, LogError) << statement.second.toStdString();
    });
}

TEST(CoreIni, SecretsNeverReachTheLog)
{
    inFreshMachine([] {
        StatementRecorder log;
        loadIni("[URLS]\n"
                "ClientSecret=cs-SECRET-1\n"
                "AllowedSecretV1=as-SECRET-2\n"
                "CredentialsPassword=pw-SECRET-3\n"
                "GeoStoreFront=enc-SECRET-4\n"
                "VelmarAccountURL=https://account.test\n"
                + OverrideClientSecret.toUtf8() + "::Game=pp-SECRET-5\n");
        // (The client secret's own pair, read last, puts the environment's secret back.)
        EXPECT_EQ(text(SETTING_CredentialsPassword), "pw-SECRET-3");
        EXPECT_EQ(text(SETTING_VELMARX_GEOSTOREFRONT), "enc-SECRET-4");
        for (const auto& statement : log.statements)
            EXPECT_FALSE(statement.second.contains(QStringLiteral("SECRET")))
                << statement.second.toStdString();
        EXPECT_TRUE(log.has(LogDebug, "ClientSecret : XXXXXXXXXXX"));
        EXPECT_TRUE(log.has(LogDebug, "VelmarAccountURL : https://account.test"));
    });
}

// Settings that decide where the programs connect, whether they check certificates and which
// environment they use come only from a file the administrators alone can change: from one that
// another account wrote (open to it, or its own) they are ignored with one warning naming the
// file, while the rest of the file still applies and secrets stay out of the log.
TEST(CoreIni, TrustSettingsComeOnlyFromAnAdministratorsFile)
{
    const QByteArray ini = "[Connection]\nEnvironmentName=qa\nOverrideInitURL=https://init.evil.test\n"
                           "[URLS]\nUpdateURL=https://update.evil.test/%1\n"
                           "VelmarConfigServiceURL=https://config.evil.test\nCredentialsPassword=pw-SECRET-1\n"
                           "[Cert]\nIgnoreSSLCertError=true\n[Group]\nMaxGroupSize=7\n";
    struct Case {
        const char* name;
        bool othersWrite; // open to every account, else given to nobody
        bool trusted;
    };
    const Case cases[] = {{"root's alone", false, true}, {"open to every account", true, false},
                          {"nobody's own", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inFreshMachine([&] {
            // In a folder that the other account can reach.
            const QString path = QString::fromStdString(VelmarTest::makeSharedTempDir()) + QStringLiteral("/YarroCore.ini");
            ASSERT_TRUE(QFile(path).open(QIODevice::WriteOnly));
            const QByteArray name = QFile::encodeName(path);
            if (!c.trusted) {
                ASSERT_EQ(c.othersWrite ? ::chmod(name.constData(), 0666) : ::chown(name.constData(), 65534, 65534), 0);
            }
            // The other account writes the file; root writes its own.
            const auto write = [&] {
                QFile file(path);
                return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(ini) == ini.size() ? 0 : 1;
            };
            ASSERT_EQ(c.trusted ? write() : VelmarTest::runAsNobody(write), 0);
            StatementRecorder log;
            load(path);
            EXPECT_EQ(readSetting(SETTING_MaxGroupSize).toQVariant().toInt(), 7);
            EXPECT_EQ(static_cast<bool>(readSetting(SETTING_IgnoreSSLCertError)), c.trusted);
            EXPECT_EQ(text(SETTING_UpdateURL) == "https://update.evil.test/%1", c.trusted);
            EXPECT_EQ(text(SETTING_VelmarConfigServiceURL) == "https://config.evil.test", c.trusted);
            EXPECT_EQ(text(SETTING_OverrideInitURL) == "https://init.evil.test", c.trusted);
            EXPECT_EQ(text(SETTING_EnvironmentName) == "qa", c.trusted);
            EXPECT_EQ(text(SETTING_CredentialsPassword) == "pw-SECRET-1", c.trusted);
            const QString warning = QStringLiteral("Settings that steer trust (addresses, certificate checks, "
                                                   "environment, keys) are ignored in ")
                                    + path + QStringLiteral(": other accounts than the administrators can change it.");
            int warnings = 0;
            for (const auto& statement : log.statements) {
                EXPECT_FALSE(statement.second.contains(QStringLiteral("SECRET"))) << statement.second.toStdString();
                warnings += statement.first == LogWarning && statement.second == warning;
            }
            EXPECT_EQ(warnings, c.trusted ? 0 : 1);
        });
    }
}

TEST(CoreIni, DamagedFilesLoadWithoutHarm)
{
    const QByteArray megabyte(1 << 20, 'a');
    struct Case {
        const char* name;
        QByteArray ini;
        const Setting* setting;
        QString expected; // null: not checked
    };
    const Case cases[] = {
        {"byte order mark", "\xEF\xBB\xBF[Group]\r\nMaxGroupSize=7\r\n", &SETTING_MaxGroupSize, "7"},
        {"CR-only line ends", "[Group]\rMaxGroupSize=8\r[QA]\rKGLTimer=9\r", &SETTING_KGLTimer, "9"},
        {"duplicate sections", "[Group]\nMaxGroupSize=5\n[Group]\nMaxGroupSize=6\n", &SETTING_MaxGroupSize, "5"},
        {"'::' without a name", "OverrideVersion::=1\n::=2\nOverrideVersion::", nullptr, {}},
        {"1 MB value", "[URLS]\nVelmarAccountURL=" + megabyte + "\nOverrideVersion::Big=1\n",
         &SETTING_VelmarAccountURL, QString::fromLatin1(megabyte)},
        {"invalid UTF-8", "[URLS]\nVelmarAccountURL=\xFF\xFE\xC3(\n[QA]\nKGLTimer=\xC0\xAF\n", nullptr, {}},
        {"integer overflow", "[QA]\nOverrideCatalogDefinitionMaxAgeDays=99999999999999999999999\n",
         &SETTING_OverrideCatalogDefinitionMaxAgeDays, "0"},
        {"binary", QByteArray("\0\0[QA\0]\n=\n==\n[\n]]\n", 18), nullptr, {}},
    };
    inFreshMachine([&] {
        load(machineRoot() + QStringLiteral("/absent.ini"));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            loadIni(c.ini);
            EXPECT_TRUE(readSetting(SETTING_OverridesEnabled).toQVariant().toBool());
            if (c.setting) {
                EXPECT_EQ(text(*c.setting), c.expected);
            }
        }
    });
}

} // namespace
