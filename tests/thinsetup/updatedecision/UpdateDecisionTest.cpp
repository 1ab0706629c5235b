// Whether an update is available and where it comes from: override zips beside the setup, staged
// data, the staged zip or a download; the zip names, the licence version and the pre-update stop
// of the web-helper service.

#include "ServiceDoubleSupport.h"
#include "StagedTestSupport.h"

#include "ThinSetup/util/PlatformHelpers.h"
#include "ThinSetup/util/ThinSetupVersion.h"
#include "services/escalation/QueryVelmarServiceStatus.h"
#include "services/escalation/ServiceStartStop.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"
#include "tests/thinsetup/support/ThinSetupTestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

static void initSetupResources()
{
    Q_INIT_RESOURCE(ThinSetup);
}

using StagedTest::kTarget;
using StagedTest::Machine;
using StagedTest::writeFile;
using Velmar::Services::LogEvent;
using Velmar::ThinSetup::PlatformHelpers;
using Velmar::ThinSetup::ThinSetupError;
using Velmar::ThinSetup::ThinSetupVersion;
using Velmar::ThinSetup::UpdateController;

namespace {

// The settings of the case's machine root, for the auto-update choice.
class Settings {
public:
    explicit Settings(bool autoUpdate)
    {
        Velmar::Services::SettingsManager::init(QString());
        Velmar::Services::writeSetting(Velmar::Services::SETTING_AUTOUPDATE, Velmar::Services::Variant(autoUpdate));
    }
    ~Settings() { Velmar::Services::SettingsManager::free(); }
};

enum class Staged { Nothing, Data, Zip, EmptyZip };

struct Offer {
    std::vector<std::string> arguments; // "/Simulate:update" installs a client of version 9.9.9.9
    QString version;
    bool url;
    int rule;
    bool autoUpdate;
};

void offer(Machine& machine, const Offer& o)
{
    machine.restart(o.arguments);
    Velmar::Services::AvailableUpdate update;
    update.version = o.version;
    update.downloadURL = o.url ? QStringLiteral("http://127.0.0.1:1/VelmarUpdate.zip") : QString();
    update.updateRule = o.rule;
    machine.controller().setAvailableUpdate(update);
}

void stage(Machine& machine, Staged staged)
{
    const QString zip = machine.selfUpdate() + "/VelmarUpdate_10_5_86_45038.zip";
    switch (staged) {
    case Staged::Nothing:
        break;
    case Staged::Data:
        machine.writeStaged({{"readme.txt", "hello"}});
        machine.stageProgram(TARGET_VERSION_PROGRAM, "Velmar.exe");
        machine.record(kTarget);
        break;
    case Staged::Zip:
        writeFile(zip, QByteArray(100, 'z'));
        break;
    case Staged::EmptyZip:
        writeFile(zip, QByteArray());
        break;
    }
}

QString lastContext(const ThinSetupError& error)
{
    return error.contexts.isEmpty() ? QString() : error.contexts.last()->message;
}

const QString kNoUrl = QStringLiteral("Download required for update version: 10.5.86.45038 but no URL found.");

} // namespace

TEST(UpdateDecision, Availability)
{
    struct Row {
        const char* name;
        Offer offer;
        int expected;
        QString logged; // the decision's Event line, or the error's message for -1
    };
    const Row rows[] = {
        {"hand-off", {{"/Handoff"}, kTarget, false, 0, false}, 2, "Running from handoff.  Update available: " + kTarget},
        {"no target version", {{}, "", true, 0, true}, 0, "No update information available."},
        {"the installed version", {{"/Simulate:update"}, "9.9.9.9", true, 2, true}, 0,
         "Available version matches local version, no update available."},
        {"nothing installed, no URL", {{}, kTarget, false, 2, true}, -1, kNoUrl},
        {"nothing installed", {{}, kTarget, true, 0, false}, 2, "Required Update available: " + kTarget},
        {"optional, auto-update on", {{"/Simulate:update"}, kTarget, true, 0, true}, 1, "Update available: " + kTarget},
        {"optional, auto-update off", {{"/Simulate:update"}, kTarget, true, 0, false}, 0, "No update available."},
        {"required", {{"/Simulate:update"}, kTarget, true, 1, false}, 2, "Required Update available: " + kTarget},
        {"mandatory", {{"/Simulate:update"}, kTarget, false, 2, false}, 2, "Required Update available: " + kTarget},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Machine machine;
        Settings settings(row.offer.autoUpdate);
        offer(machine, row.offer);
        ThinSetupTest::LogRecorder log;
        ThinSetupError error;
        EXPECT_EQ(machine.controller().determineUpdateAvailability(error), row.expected);
        if (row.expected < 0) {
            EXPECT_EQ(error.type, ThinSetupError::kUpdateServiceError);
            EXPECT_EQ(error.code, 1);
            EXPECT_EQ(lastContext(error), row.logged);
        } else {
            EXPECT_TRUE(error.isNoError());
            EXPECT_EQ(log.count(LogEvent, row.logged), 1);
        }
    }
}

TEST(UpdateDecision, UpdateType)
{
    struct Row {
        const char* name;
        Offer offer;
        Staged staged;
        int expected;
        int errorType;
        QString message; // the last message recorded on the error
    };
    const Row rows[] = {
        {"the installed version", {{"/Simulate:update"}, "9.9.9.9", true, 0, true}, Staged::Zip, 0, 0, {}},
        {"staged data without a setup of its own", {{}, kTarget, true, 0, false}, Staged::Data, 1, 0, {}},
        {"staged data with /Handoff", {{"/Handoff"}, kTarget, true, 0, false}, Staged::Data, 1, 0, {}},
        {"staged zip", {{}, kTarget, true, 0, false}, Staged::Zip, 2, 0, {}},
        {"empty staged zip", {{}, kTarget, true, 0, false}, Staged::EmptyZip, 3, 0, {}},
        {"nothing installed, no URL", {{}, kTarget, false, 0, false}, Staged::Nothing, -1,
         ThinSetupError::kUpdateServiceError, kNoUrl},
        {"optional, auto-update on", {{"/Simulate:update"}, kTarget, true, 0, true}, Staged::Nothing, 3, 0, {}},
        {"optional, auto-update off", {{"/Simulate:update"}, kTarget, true, 0, false}, Staged::Nothing, 0, 0, {}},
        {"required", {{"/Simulate:update"}, kTarget, true, 1, false}, Staged::Nothing, 3, 0, {}},
        {"mandatory", {{"/Simulate:update"}, kTarget, false, 2, false}, Staged::Nothing, 3, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Machine machine;
        Settings settings(row.offer.autoUpdate);
        stage(machine, row.staged);
        offer(machine, row.offer);
        ThinSetupError error;
        EXPECT_EQ(machine.controller().determineUpdateType(error), row.expected);
        EXPECT_EQ(error.type, row.errorType);
        EXPECT_EQ(lastContext(error), row.message);
        if (row.expected == 2)
            EXPECT_EQ(machine.controller().stagedZipPath, machine.selfUpdate() + "/VelmarUpdate_10_5_86_45038.zip");
        if (row.errorType == ThinSetupError::kUpdateServiceError)
            EXPECT_EQ(error.code, 1);
    }
    // With /UseStagedUpdate the installed version is no reason to stop looking.
    Machine machine;
    Settings settings(false);
    stage(machine, Staged::Zip);
    writeFile(machine.selfUpdate() + "/VelmarUpdate_9_9_9_9.zip", QByteArray(100, 'z'));
    offer(machine, {{"/Simulate:update", "/UseStagedUpdate"}, "9.9.9.9", true, 0, false});
    ThinSetupError error;
    EXPECT_EQ(machine.controller().determineUpdateType(error), 2);
    EXPECT_FALSE(machine.controller().circuitBreakerArmed);
}

TEST(UpdateDecision, ZipNames)
{
    const std::pair<const char*, const char*> names[] = {
        {"VelmarUpdate_10_5_86_45038.zip", "10.5.86.45038"},
        {"VelmarUpdate_10.zip", "10"},
        {"VelmarUpdate_.zip", ""},
        {"VelmarUpdate_1_2_3_4_5.zip", "1.2.3.4.5"},
    };
    for (const auto& name : names)
        EXPECT_EQ(UpdateController::versionFromStagedZipName(name.first), name.second) << name.first;

    const ThinSetupVersion ten(QStringLiteral(" 10 "));
    EXPECT_EQ(ten.text, "10");
    EXPECT_EQ(std::make_tuple(ten.major, ten.minor, ten.build, ten.revision), std::make_tuple(10u, 0u, 0u, 0u));
    const ThinSetupVersion none(QStringLiteral("x.5"));
    EXPECT_EQ(std::make_tuple(none.major, none.minor, none.build, none.revision), std::make_tuple(0u, 5u, 0u, 0u));
    EXPECT_TRUE(ThinSetupVersion("10.5.86.9") < ThinSetupVersion("10.5.100.0"));
    EXPECT_FALSE(ThinSetupVersion("10.5.100.0") < ThinSetupVersion("10.5.86.9"));
    EXPECT_TRUE(ThinSetupVersion("") < ThinSetupVersion("0.0.0.1"));

    // A target version of five parts names the zip after its first four.
    Machine machine;
    offer(machine, {{}, "10.5.86.45038.7", true, 0, false});
    writeFile(machine.selfUpdate() + "/VelmarUpdate_10_5_86_45038.zip", QByteArray(100, 'z'));
    EXPECT_TRUE(machine.controller().lookForStagedZip());
    EXPECT_EQ(machine.controller().stagedZipPath, machine.selfUpdate() + "/VelmarUpdate_10_5_86_45038.zip");
}

// Override zips beside the setup: the highest version wins by number, not by text; once unpacked,
// a later check in the same run uses it again.
TEST(UpdateDecision, OverrideZips)
{
    const QString folder = PlatformHelpers::getThinSetupFolder() + "/update";
    // Beside this test program; only this case uses it, and a run cut short leaves it behind.
    QDir(folder).removeRecursively();
    writeFile(folder + "/VelmarUpdate_10_5_86_9.zip", QByteArray(100, 'a'));
    writeFile(folder + "/VelmarUpdate_10_5_100_0.zip", QByteArray(100, 'b'));
    QDir().mkpath(folder + "/VelmarUpdate_11_0_0_0.zip");
    writeFile(folder + "/sub/VelmarUpdate_12_0_0_0.zip", QByteArray(100, 'c'));

    {
        Machine machine;
        offer(machine, {{"/UseStagedUpdate"}, kTarget, true, 0, false});
        ThinSetupError error;
        EXPECT_EQ(machine.controller().determineUpdateAvailability(error), 2);
        EXPECT_TRUE(machine.controller().overrideInUse);
        EXPECT_EQ(machine.controller().stagedZipPath, folder + "/VelmarUpdate_10_5_100_0.zip");
        EXPECT_EQ(machine.controller().availableUpdate.version, "10.5.100.0");
        EXPECT_EQ(machine.controller().availableUpdate.downloadURL, QString());
        // The update query's answer no longer changes the chosen version.
        Velmar::Services::AvailableUpdate later;
        later.version = kTarget;
        machine.controller().setAvailableUpdate(later);
        EXPECT_EQ(machine.controller().availableUpdate.version, "10.5.100.0");
        EXPECT_EQ(machine.controller().determineUpdateType(error), 2);
        EXPECT_FALSE(machine.controller().circuitBreakerArmed);

        // Unpacked and recorded: the zip goes, and the next check re-uses the override.
        QFile::remove(folder + "/VelmarUpdate_10_5_86_9.zip");
        QDir().mkpath(machine.selfUpdate());
        EXPECT_TRUE(machine.controller().updateUnpackComplete("10.5.100.0", {}).isNoError());
        EXPECT_FALSE(QFileInfo::exists(folder + "/VelmarUpdate_10_5_100_0.zip"));
        ThinSetupTest::LogRecorder log;
        EXPECT_EQ(machine.controller().determineUpdateAvailability(error), 2);
        EXPECT_EQ(log.count(LogEvent, "Re-using staged update override.  Version: 10.5.100.0"), 1);
    }
    // Without /UseStagedUpdate the folder is not looked at.
    {
        Machine machine;
        offer(machine, {{}, kTarget, true, 0, false});
        QString version, location;
        EXPECT_FALSE(machine.controller().findStagedOverrideZip(version, location));
    }
    EXPECT_TRUE(QDir(folder).removeRecursively());
}

TEST(UpdateDecision, LicenceVersion)
{
    initSetupResources();
    const std::pair<std::vector<std::string>, int> rows[] = {
        {{"/EulaLocale:de_DE"}, 6},
        {{"/EulaLocale:fr_FR"}, 5},
        {{"/EulaLocale:en_GB"}, 3},
    };
    for (const auto& row : rows) {
        Machine machine(row.first);
        Settings settings(false);
        EXPECT_EQ(machine.controller().lookupEulaVersion(), row.second) << row.first.front();
        machine.controller().saveAcceptedEulaVersion();
        EXPECT_EQ(static_cast<int>(Velmar::Services::readSetting(Velmar::Services::SETTING_ACCEPTEDEULAVERSION)),
                  row.second);
    }
    Machine machine({"/EulaLocale:de_DE"});
    Velmar::Services::AvailableUpdate update;
    update.version = kTarget;
    update.eulaVersion = QStringLiteral("7");
    machine.controller().setAvailableUpdate(update);
    EXPECT_EQ(machine.controller().lookupEulaVersion(), 7);
    update.eulaVersion = QStringLiteral("seven");
    machine.restart({});
    machine.controller().setAvailableUpdate(update);
    EXPECT_EQ(machine.controller().lookupEulaVersion(), 0);
}

// The web-helper service is stopped once per run, however often the flow prepares.
TEST(UpdateDecision, PrepareToUpdateStopsTheWebHelperOnce)
{
    const QString helper = QStringLiteral("Velmar Web Helper Service");
    EscalationTest::ServiceMachine services;
    services.registerDouble(helper);
    ASSERT_TRUE(Velmar::Escalation::StartVelmarService(helper, QString(), 15000, nullptr));
    auto switches = ThinSetupTest::switches({});
    Velmar::ThinSetup::VelmarInstallDetails details(switches.get());
    UpdateController controller(&details, switches.get());
    EXPECT_TRUE(controller.prepareToUpdate().isNoError());
    EXPECT_TRUE(controller.prepareToUpdate().isNoError());
    EXPECT_EQ(services.logLines("CONTROL 1").size(), 1);
    bool running = true;
    EXPECT_TRUE(Velmar::Escalation::QueryVelmarServiceStatus(helper, running));
    EXPECT_FALSE(running);

    // Not installed: nothing to stop, and no failure.
    EscalationTest::ServiceMachine empty;
    UpdateController other(&details, switches.get());
    EXPECT_TRUE(other.prepareToUpdate().isNoError());
}

// A download unpacked and recorded in this run is used at once; when it does not verify, the
// determination fails with the verification's error instead of asking for the download again.
// A retry by the user may download once more.
TEST(UpdateDecision, UnpackedPackageIsUsedOrFailsOnce)
{
    for (const char* program : {TARGET_VERSION_PROGRAM, OTHER_VERSION_PROGRAM}) {
        const bool good = program == std::string(TARGET_VERSION_PROGRAM);
        SCOPED_TRACE(good ? "target version" : "another version");
        Machine machine;
        offer(machine, {{"/Handoff"}, kTarget, true, 0, false});
        ThinSetupError error;
        ASSERT_EQ(machine.controller().determineUpdateType(error), 3);
        ASSERT_TRUE(machine.controller().updateUnpackStart().isNoError());
        machine.writeStaged({{"readme.txt", "hello"}});
        machine.stageProgram(program, "Velmar.exe");
        machine.record(kTarget);
        EXPECT_EQ(machine.controller().determineUpdateType(error), good ? 1 : -1);
        if (!good) {
            EXPECT_EQ(error.type, ThinSetupError::kUpdateDataError);
            ASSERT_FALSE(error.contexts.isEmpty());
            EXPECT_TRUE(error.contexts.first()->message.startsWith("Staged update file does not match target version: "));
            EXPECT_EQ(lastContext(error), "Unpacked update data could not be used.  Version: " + kTarget);
            EXPECT_EQ(machine.controller().determineUpdateType(error), 3);
        }
    }
}

// Install arguments that could not be read are no choice of the user's: the stored beta opt-in stays.
TEST(UpdateDecision, UnreadInstallArgumentsKeepTheStoredBetaChoice)
{
    for (const auto& arguments : {std::vector<std::string>{}, std::vector<std::string>{"/Silent"},
                                  std::vector<std::string>{"/Elevated"}}) {
        Machine machine;
        Settings settings(false);
        Velmar::Services::writeSetting(Velmar::Services::SETTING_BETAOPTIN, Velmar::Services::Variant(true));
        machine.restart(arguments);
        EXPECT_TRUE(static_cast<bool>(Velmar::Services::readSetting(Velmar::Services::SETTING_BETAOPTIN)))
            << (arguments.empty() ? "" : arguments.front());
    }
}
