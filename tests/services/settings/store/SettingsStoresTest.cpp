// The settings manager's stores: their files and names, fallbacks, switching the user store, the
// probe and repair of unusable files, sync failures, and what init does besides.
#include "SettingsTestSupport.h"

#include "services/restrictedaccessmode/RestrictedAccessModeService.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"
#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace Velmar::Services;
using namespace SettingsTest;

namespace {

SettingsManager* manager()
{
    return SettingsManager::instance();
}

QString storeFile(Setting::Scope scope)
{
    QSettings* store = manager()->settingsFor(scope);
    return store ? store->fileName() : QString();
}

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
}

QByteArray oneSetting(const char* key, int type, const char* value)
{
    return QByteArray("<Settings><Setting key=\"") + key + "\" type=\"" + QByteArray::number(type)
           + "\" value=\"" + value + "\"/></Settings>";
}

TEST(SettingsStores, FilesAreNamedAfterEnvironmentAndUser)
{
    inFreshMachine([] {
        SettingsManager::init(QString());
        EXPECT_EQ(storeFile(Setting::LocalMachine), programData() + "/Velmar/local.xml");
        EXPECT_EQ(storeFile(Setting::LocalPerAccount), roamingAppData() + "/Velmar/local.xml");
        EXPECT_EQ(storeFile(Setting::LocalUser), QString());
        EXPECT_EQ(storeFile(Setting::ServerUser), QString());
        EXPECT_NE(manager()->settingsFor(Setting::Override), nullptr);

        const QString md5 = QString::fromStdString(
            VelmarTest::runShell("printf %s 1000123 | md5sum | cut -d' ' -f1"))
                                .trimmed();
        manager()->loadLocalUserSettings(makeSession("1000123"));
        EXPECT_EQ(storeFile(Setting::LocalUser),
                  roamingAppData() + "/Velmar/local_" + md5 + ".xml");

        // Another environment, in its own letter case, stands before "local_".
        writeSetting(SETTING_EnvironmentName, Variant("Integration"));
        manager()->loadLocalUserSettings(makeSession("1000123"));
        EXPECT_EQ(storeFile(Setting::LocalUser),
                  roamingAppData() + "/Velmar/Integrationlocal_" + md5 + ".xml");
        // "production" in any case names no environment.
        writeSetting(SETTING_EnvironmentName, Variant("PRODUCTION"));
        manager()->loadLocalUserSettings(makeSession("1000123"));
        EXPECT_EQ(storeFile(Setting::LocalUser),
                  roamingAppData() + "/Velmar/local_" + md5 + ".xml");
    });
}

TEST(SettingsStores, AccountSettingFallsBackToTheMachineFile)
{
    inFreshMachine([] {
        writeFile(programData() + "/Velmar/local.xml", oneSetting("KeepInstallers", 1, "true"));
        SettingsManager::init(QString());
        EXPECT_TRUE(static_cast<bool>(readSetting(SETTING_KEEPINSTALLERS)));
        // The account's own value wins once it has one.
        writeSetting(SETTING_KEEPINSTALLERS, Variant(false));
        EXPECT_FALSE(static_cast<bool>(readSetting(SETTING_KEEPINSTALLERS)));
    });
}

TEST(SettingsStores, UserStoreSwitchesOnlyForAnotherSession)
{
    inFreshMachine([] {
        SettingsManager::init(QString());
        const Session::SessionRef first = makeSession("42");
        writeSetting(SETTING_EnableDownloaderSafeMode, Variant(false), first);
        QSettings* store = manager()->settingsFor(Setting::LocalUser);
        ASSERT_NE(store, nullptr);
        readSetting(SETTING_EnableDownloaderSafeMode, first);
        EXPECT_EQ(manager()->settingsFor(Setting::LocalUser), store) << "same session reloaded";

        // Another session of the same user reads the same file.
        EXPECT_FALSE(static_cast<bool>(readSetting(SETTING_EnableDownloaderSafeMode, makeSession("42"))));
        // Another user has a file of its own; without a session the loaded store answers.
        EXPECT_TRUE(static_cast<bool>(readSetting(SETTING_EnableDownloaderSafeMode, makeSession("43"))));
        EXPECT_TRUE(static_cast<bool>(readSetting(SETTING_EnableDownloaderSafeMode)));
        EXPECT_FALSE(static_cast<bool>(readSetting(SETTING_EnableDownloaderSafeMode, first)));

        manager()->onLogout();
        EXPECT_EQ(manager()->settingsFor(Setting::LocalUser), nullptr);
        EXPECT_EQ(readSetting(SETTING_EnableDownloaderSafeMode).toQVariant(), QVariant(true));
    });
}

TEST(SettingsStores, AWriteInOneProcessIsReadInTheNext)
{
    if (!VelmarTest::haveProgram("xmllint"))
        GTEST_FAIL() << "xmllint is needed";
    const std::string root = VelmarTest::makeTempDir("machine");
    const auto onRoot = [&](const std::function<int()>& body) {
        return VelmarTest::runInChild([&] {
            setenv("VELMAR_MACHINE_ROOT", root.c_str(), 1);
            SettingsManager::init(QString());
            return body();
        });
    };
    EXPECT_EQ(onRoot([] {
                  writeSetting(SETTING_AUTOUPDATE, Variant(true));
                  SettingsManager::free();
                  return 0;
              }),
              0);
    EXPECT_EQ(onRoot([] { return static_cast<bool>(readSetting(SETTING_AUTOUPDATE)) ? 0 : 1; }), 0);
    const QString file = QString::fromStdString(root) + "/C/ProgramData/Velmar/local.xml";
    EXPECT_EQ(xpath(file, "string(/Settings/Setting[@key=\"AutoUpdate\"]/@type)"), "1");
    EXPECT_EQ(xpath(file, "string(/Settings/Setting[@key=\"AutoUpdate\"]/@value)"), "true");
    // Start-up's own entry: the local time with a literal T and Z.
    EXPECT_TRUE(QRegExp("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ")
                    .exactMatch(QString::fromStdString(xpath(
                        file, "string(/Settings/Setting[@key=\"FirstTimeStarted\"]/@value)"))));
}

TEST(SettingsStores, QtsDeferredSyncRunsThroughTheManager)
{
    if (!VelmarTest::haveProgram("xmllint"))
        GTEST_FAIL() << "xmllint is needed";
    inFreshMachine([] {
        QDir().mkpath(programData() + "/Velmar");
        SettingsManager::init(QString());
        const QString file = programData() + "/Velmar/local.xml";
        for (const char* value : {"true", "false"}) {
            writeSetting(SETTING_AUTOUPDATE, Variant(QString(value)));
            QCoreApplication::processEvents(); // no sync of our own: Qt's deferred one
            EXPECT_EQ(xpath(file, "string(/Settings/Setting[@key=\"AutoUpdate\"]/@value)"), value);
        }
    });
}

TEST(SettingsStores, TheOverrideStoreTouchesNoFile)
{
    inFreshMachine([] {
        SettingsManager::init(QString());
        // Run-time override definitions belong to the manager, which deletes them on unloading.
        auto* overriding = new Setting(QStringLiteral("StoreProbeOverride"), Variant::String,
                                       Variant(""), Setting::Override, Setting::ReadWrite,
                                       Setting::NoEncryption);
        writeSetting(*overriding, Variant("in memory"));
        manager()->sync();
        EXPECT_EQ(readSetting(*overriding).toString(), QStringLiteral("in memory"));
        const QString files = QString::fromStdString(VelmarTest::runShell(
            "cd '" + machineRoot().toStdString() + "' && find . -type f -o -type d -empty"));
        for (const QString& entry : files.split('\n', Qt::SkipEmptyParts))
            EXPECT_TRUE(entry.endsWith("/Velmar/local.xml") || !entry.contains("xml"))
                << entry.toStdString();
        EXPECT_FALSE(files.contains("Unknown")) << files.toStdString();
        // Nor anywhere else: no file can be made where the store's file would be.
        const QString overrideFile = manager()->settingsFor(Setting::Override)->fileName();
        EXPECT_FALSE(QFileInfo(QFileInfo(overrideFile).absolutePath()).isDir())
            << overrideFile.toStdString();

        manager()->unloadOverrideSettings();
        EXPECT_EQ(manager()->settingsFor(Setting::Override), nullptr);
        const Setting* found = nullptr;
        EXPECT_FALSE(SettingsManager::getSettingByName("StoreProbeOverride", &found));
    });
}


// ---- probe, repair and sync ----

struct FileError {
    QString file, error;
    bool readable, writable;
    uint readError, writeError;
    QString attributes, permissions;
};

// Root-owned folders down to the file's folder, which `mode` closes or opens.
void makeFolders(const QString& folder, mode_t mode)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), mode), 0);
}

// The repair reports about the machine's file among those recorded.
std::vector<FixResultRecorder::FixResult> machineFileFixes(FixResultRecorder& fixes)
{
    std::vector<FixResultRecorder::FixResult> results;
    for (const auto& result : fixes.take())
        if (QString::fromStdString(result.file).contains("/ProgramData/"))
            results.push_back(result);
    return results;
}

QString nobodysRoamingAppData(const QString& root)
{
    return root + "/C/Users/nobody/AppData/Roaming";
}

TEST(SettingsStores, FirstRunCreatesTheMachineFileAndReportsItUsable)
{
    inFreshMachine([] {
        QDir().mkpath(programData() + "/Velmar");
        FixResultRecorder fixes;
        StatementRecorder log;
        SettingsManager::init(QString());
        EXPECT_TRUE(QFileInfo(programData() + "/Velmar/local.xml").isFile());
        const auto results = fixes.take();
        // Telemetry made the account's folder before: its file is created and repaired too.
        ASSERT_EQ(results.size(), 2u);
        for (const auto& result : results) {
            EXPECT_EQ(result.result, 1u);
            EXPECT_EQ(result.readable, 1u);
            EXPECT_EQ(result.writable, 1u);
            EXPECT_EQ(result.quickFix, 1u);
        }
        EXPECT_TRUE(QString::fromStdString(results[0].file).endsWith("/ProgramData/Velmar/local.xml"));
        EXPECT_TRUE(QString::fromStdString(results[1].file).endsWith("/AppData/Roaming/Velmar/local.xml"));
        // No privileged service here: the repair says so and goes on with what it has.
        EXPECT_TRUE(log.has(LogError, "Failed to escalate for fixing file permissions on known file [0].  Error: 0"));
        EXPECT_TRUE(log.has(LogError, "Failed to escalate for fixing file permissions on known file [1].  Error: 0"));
    });
}

TEST(SettingsStores, RepairReportsWhatTheFileAllowsAfterwards)
{
    struct Case {
        const char* name;
        bool asNobody;
        std::function<void(const QString& root)> prepare;
        unsigned result, readable, writable;
    };
    const Case cases[] = {
        {"mode 000, owned by the user: the permission bits fix it", true,
         [](const QString& root) {
             const QString file = root + "/C/ProgramData/Velmar/local.xml";
             makeFolders(root + "/C/ProgramData/Velmar", 0755);
             writeFile(file, oneSetting("AutoUpdate", 1, "true"));
             ASSERT_EQ(chown(QFile::encodeName(file).constData(), VelmarTest::nobodyUid(),
                             VelmarTest::nobodyGid()),
                       0);
             ASSERT_EQ(chmod(QFile::encodeName(file).constData(), 0), 0);
         },
         1, 1, 1},
        {"a folder in place of the file", false,
         [](const QString& root) { makeFolders(root + "/C/ProgramData/Velmar/local.xml", 0755); },
         0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inFreshMachine(
            [&c] {
                FixResultRecorder fixes;
                SettingsManager::init(QString());
                const std::vector<FixResultRecorder::FixResult> results = machineFileFixes(fixes);
                ASSERT_GE(results.size(), 1u);
                EXPECT_EQ(results[0].result, c.result);
                EXPECT_EQ(results[0].readable, c.readable);
                EXPECT_EQ(results[0].writable, c.writable);
                if (c.result == 1) { // the repaired store took the file's values
                    EXPECT_TRUE(static_cast<bool>(readSetting(SETTING_AUTOUPDATE)));
                }
            },
            c.asNobody, c.prepare);
    }
}

// With the restricted access mode on only an elevated process repairs a file itself; an
// unelevated one leaves it as it is (no quick fix, no escalation, no report). The mode comes from
// the machine's flag file, read by the role object the setup program creates at start-up.
TEST(SettingsStores, RestrictedAccessModeLeavesTheRepairToElevatedProcesses)
{
    const auto unreadableFileOfNobody = [](const QString& root) {
        const QString file = root + "/C/ProgramData/Velmar/local.xml";
        writeFile(file, oneSetting("AutoUpdate", 1, "true"));
        ASSERT_EQ(chown(QFile::encodeName(file).constData(), VelmarTest::nobodyUid(),
                        VelmarTest::nobodyGid()),
                  0);
        ASSERT_EQ(chmod(QFile::encodeName(file).constData(), 0), 0);
    };
    const auto folderInPlaceOfTheFile = [](const QString& root) {
        makeFolders(root + "/C/ProgramData/Velmar/local.xml", 0755);
    };
    struct Case {
        const char* name;
        bool asNobody;
        const char* mode;
        std::function<void(const QString& root)> prepareFile;
        bool repaired;
        unsigned result, readable, writable;
        int fileMode; // the file's permission bits afterwards; -1: not looked at
    };
    const Case cases[] = {
        {"unelevated, mode on", true, "enabled", unreadableFileOfNobody, false, 0, 0, 0, 0},
        {"unelevated, mode off", true, "disabled", unreadableFileOfNobody, true, 1, 1, 1, 0600},
        {"elevated, mode on", false, "enabled", folderInPlaceOfTheFile, true, 0, 1, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto prepare = [&c](const QString& root) {
            makeFolders(root + "/C/ProgramData/Velmar", 0755);
            writeFile(root + "/C/ProgramData/Velmar/RestrictedAccessMode",
                      QByteArray("restrictedaccessmode=") + c.mode);
            c.prepareFile(root);
        };
        inFreshMachine(
            [&c] {
                RestrictedAccessModeService::createRestrictedAccessModeClient();
                ASSERT_EQ(RestrictedAccessModeService::instance()->getRestrictedAccessMode(),
                          QByteArray(c.mode) == "enabled");
                FixResultRecorder fixes;
                StatementRecorder log;
                SettingsManager::init(QString());
                const std::vector<FixResultRecorder::FixResult> results = machineFileFixes(fixes);
                EXPECT_EQ(log.has(LogError, "Failed to escalate for fixing file permissions on "
                                            "known file [0].  Error: 0"),
                          c.repaired);
                ASSERT_EQ(!results.empty(), c.repaired);
                if (c.repaired) {
                    EXPECT_EQ(results[0].result, c.result);
                    EXPECT_EQ(results[0].readable, c.readable);
                    EXPECT_EQ(results[0].writable, c.writable);
                }
                if (c.fileMode >= 0) {
                    struct stat st {};
                    ASSERT_EQ(stat(QFile::encodeName(programData() + "/Velmar/local.xml").constData(), &st), 0);
                    EXPECT_EQ(static_cast<int>(st.st_mode & 07777), c.fileMode);
                }
            },
            c.asNobody, prepare);
    }
}

TEST(SettingsStores, AFailingAccountFileIsReportedOncePerProcess)
{
    const auto prepare = [](const QString& root) {
        const QString folder = nobodysRoamingAppData(root) + "/Velmar";
        makeFolders(folder, 0755);
        writeFile(folder + "/local.xml", oneSetting("KeepInstallers", 1, "false"));
        ASSERT_EQ(chmod(QFile::encodeName(folder + "/local.xml").constData(), 0444), 0);
        ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0555), 0);
    };
    inFreshMachine(
        [] {
            StatementRecorder log;
            SettingsManager::init(QString());
            std::vector<FileError> reports;
            QObject receiver;
            QObject::connect(manager(), &SettingsManager::localPerAccountSettingFileError, &receiver,
                             [&](QString file, QString error, bool readable, bool writable,
                                 uint readError, uint writeError, QString attributes,
                                 QString permissions) {
                                 reports.push_back({file, error, readable, writable, readError,
                                                    writeError, attributes, permissions});
                             });
            writeSetting(SETTING_KEEPINSTALLERS, Variant(true));
            EXPECT_TRUE(static_cast<bool>(readSetting(SETTING_KEEPINSTALLERS))) << "kept in memory";
            manager()->sync();
            manager()->sync();
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].file, roamingAppData() + "/Velmar/local.xml");
            EXPECT_EQ(reports[0].error, "AccessError");
            EXPECT_TRUE(reports[0].readable);
            EXPECT_FALSE(reports[0].writable);
            EXPECT_EQ(reports[0].readError, 0u);
            EXPECT_EQ(reports[0].writeError, 5u);
            EXPECT_EQ(reports[0].attributes, "0x1");
            EXPECT_EQ(reports[0].permissions, "");
            EXPECT_TRUE(log.has(LogError, "Failed to escalate for fixing file permissions on known file [1].  Error: 0"));
        },
        true, prepare);
}

// ---- init and the manager's other answers ----

TEST(SettingsStores, InitTwiceKeepsTheFirstManager)
{
    inFreshMachine([] {
        EXPECT_EQ(SettingsManager::instance(), nullptr);
        EXPECT_FALSE(SettingsManager::isInitialized());
        SettingsManager::init(QStringLiteral("first.ini"));
        SettingsManager* first = SettingsManager::instance();
        ASSERT_NE(first, nullptr);
        writeSetting(SETTING_AUTOUPDATE, Variant(true));
        SettingsManager::init(QStringLiteral("second.ini"));
        EXPECT_EQ(SettingsManager::instance(), first);
        EXPECT_TRUE(SettingsManager::isLoaded());
        EXPECT_TRUE(static_cast<bool>(readSetting(SETTING_AUTOUPDATE)));
    });
}

TEST(SettingsStores, CookiesSavedBeforeTheInstallAreDroppedAtStartUp)
{
    if (!VelmarTest::haveProgram("xmllint"))
        GTEST_FAIL() << "xmllint is needed";
    struct Case {
        quint64 installed, remembered;
        bool dropped;
    };
    for (const Case& c : {Case {100, 50, true}, Case {100, 100, false}, Case {100, 200, false}}) {
        SCOPED_TRACE(c.remembered);
        const std::string root = VelmarTest::makeTempDir("machine");
        const auto onRoot = [&](const std::function<int()>& body) {
            return VelmarTest::runInChild([&] {
                setenv("VELMAR_MACHINE_ROOT", root.c_str(), 1);
                SettingsManager::init(QString());
                const int result = body();
                SettingsManager::free();
                return result;
            });
        };
        ASSERT_EQ(onRoot([&] {
                      writeSetting(SETTING_REMEMBER_ME_PROD, Variant("remid-cookie"));
                      writeSetting(SETTING_INSTALLTIMESTAMP, Variant(c.installed));
                      writeSetting(SETTING_REMEMBERME_TFA_TIMESTAMP, Variant(c.remembered));
                      return 0;
                  }),
                  0);
        EXPECT_EQ(onRoot([&] {
                      const QString expected = c.dropped ? "invalid" : "remid-cookie";
                      return readSetting(SETTING_REMEMBER_ME_PROD).toString() == expected ? 0 : 1;
                  }),
                  0);
        const QString file = QString::fromStdString(root) + "/C/Users/"
                             + QString::fromLocal8Bit(getenv("USER") ? getenv("USER") : "root")
                             + "/AppData/Roaming/Velmar/local.xml";
        for (const char* key : {"RememberMeInt", "TFAIdProd", "TFAIdInt"})
            EXPECT_EQ(xpath(file, std::string("count(/Settings/Setting[@key=\"") + key + "\"])"),
                      c.dropped ? "1" : "0")
                << key;
    }
}

TEST(SettingsStores, ProductOverrideKeysAndActiveEnvironments)
{
    inFreshMachine([] {
        SettingsManager::init(QString());
        for (const auto& c : {std::make_pair("overrideversionX", true),
                              std::make_pair("OVERRIDEVERSION", true),
                              std::make_pair("DisableTwitchBlacklist::1234", true),
                              std::make_pair("XOverrideVersion", false),
                              std::make_pair("Override", false)})
            EXPECT_EQ(manager()->isProductOverrideSetting(QString(c.first)), c.second) << c.first;
        EXPECT_TRUE(manager()->isProductOverrideSetting(SETTING_OverrideDownloadPath));

        EXPECT_EQ(manager()->activeMachineEnvironments(), QStringList()) << "no user store";
        const QString folder = roamingAppData() + "/Velmar/";
        const QString hash(32, 'a');
        for (const QString& name : QStringList {"local.xml", "Integrationlocal_" + hash + ".xml",
                                                 "Integrationlocal_" + QString(32, 'b') + ".xml",
                                                 "notes.txt"})
            writeFile(folder + name, "<Settings/>");
        manager()->loadLocalUserSettings(makeSession("7"));
        // The probe made the user's own file, of the production environment.
        QStringList environments = manager()->activeMachineEnvironments();
        environments.sort();
        EXPECT_EQ(environments, QStringList({"Integration", "production"}));
    });
}

} // namespace
