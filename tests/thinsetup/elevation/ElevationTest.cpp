// The install choices (their four sources, the page's and the update service's input, the two
// questions, the command line that carries them to the elevated copy) and the elevated copy: which
// road starts it, what its exit code means, and what the elevated copy prepares.

#include "RecorderFixture.h"
#include "SigningFixtures.h"
#include "ServiceDoubleSupport.h"

#include "ThinSetup/controllers/UpdateController.h"
#include "ThinSetup/util/PlatformHelpers.h"
#include "ThinSetup/util/ThinSetupArgsParser.h"
#include "ThinSetup/util/VelmarInstallDetails.h"
#include "helpers/ChildProcess.h"
#include "helpers/FreshProcess.h"
#include "helpers/TestEnvironment.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/Registry.h"
#include "oslayer/UserProcess.h"
#include "services/escalation/QueryVelmarServiceStatus.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"
#include "tests/thinsetup/support/ThinSetupTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

using Velmar::ThinSetup::PlatformHelpers;
using Velmar::ThinSetup::ThinSetupArgsParser;
using Velmar::ThinSetup::ThinSetupError;
using Velmar::ThinSetup::ThinSetupInstallArguments;
using Velmar::ThinSetup::UpdateController;
using Velmar::ThinSetup::VelmarInstallDetails;
namespace Services = Velmar::Services;

namespace {

const QString kTarget = QStringLiteral("10.5.86.45038");

void writeFile(const QString& path, const QByteArray& content = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
}

// A machine root with its settings, and a controller made for a command line as the setup makes it.
class ElevationMachine {
public:
    ElevationMachine() { Services::SettingsManager::init(QString()); }
    ~ElevationMachine()
    {
        controller.reset();
        Services::SettingsManager::free();
    }

    // A client in <root>/C/Program Files (x86)/Velmar, registered as the installer registers it.
    QString installClient()
    {
        const QString folder = QString::fromStdString(root.at("C/Program Files (x86)/Velmar"));
        writeFile(folder + QStringLiteral("/Velmar.exe"));
        ThinSetupTest::setVelmarValue(u"VelmarPath", 1, (folder + QStringLiteral("/Velmar.exe")).toStdU16String());
        return folder;
    }

    UpdateController& make(const std::vector<std::string>& arguments)
    {
        controller.reset();
        switches = ThinSetupTest::switches(arguments);
        details = std::make_unique<VelmarInstallDetails>(switches.get());
        details->setLanguage(QStringLiteral("en_US"));
        controller = std::make_unique<UpdateController>(details.get(), switches.get());
        return *controller;
    }

    VelmarTest::ScopedMachineRoot root;
    std::unique_ptr<ThinSetupArgsParser> switches;
    std::unique_ptr<VelmarInstallDetails> details;
    std::unique_ptr<UpdateController> controller;
};

void writeSettings(bool autostart, bool beta, bool autopatch, bool autoupdate, bool optOut)
{
    Services::writeSetting(Services::SETTING_RUNONSYSTEMSTART, Services::Variant(autostart));
    Services::writeSetting(Services::SETTING_BETAOPTIN, Services::Variant(beta));
    Services::writeSetting(Services::SETTING_AUTOPATCHGLOBAL, Services::Variant(autopatch));
    Services::writeSetting(Services::SETTING_AUTOUPDATE, Services::Variant(autoupdate));
    Services::writeSetting(Services::SETTING_HW_SURVEY_OPTOUT, Services::Variant(optOut));
}

// desktop, start menu, autostart, autopatch, autoupdate, telemetry opt-out, beta as "DSAPUTB"
// letters, "-" for off.
std::string flags(const ThinSetupInstallArguments& a)
{
    std::string out;
    out += a.desktopShortcut ? 'D' : '-';
    out += a.startMenuShortcut ? 'S' : '-';
    out += a.autostart ? 'A' : '-';
    out += a.keepGamesUpToDate ? 'P' : '-';
    out += a.keepClientUpToDate ? 'U' : '-';
    out += a.telemetryOptOut ? 'T' : '-';
    out += a.betaOptIn ? 'B' : '-';
    return out;
}

bool sameArguments(const ThinSetupInstallArguments& a, const ThinSetupInstallArguments& b)
{
    return a.installFolder == b.installFolder && a.language == b.language && flags(a) == flags(b);
}

} // namespace

// ---- install arguments ----

TEST(InstallArguments, TheFourSources)
{
    struct Row {
        const char* name;
        bool client;
        std::vector<std::string> arguments;
        const char* flags;
        const char* path; // "client", "default", or the text expected
        const char* language;
        bool complete; // hasInstallArguments and hasUpdateInfo (hasUpdateInfo only from a command line)
    };
    const Row rows[] = {
        {"elevated", false,
         {"/Elevated", "/InstallPath:/opt/games/Velmar", "/Version:10.5.86.45038", "/locale:de_DE",
          "/DesktopShortcut:true", "/Autopatch:true", "/Beta", "/IsBetaBuild"},
         "D--P--B", "/opt/games/Velmar", "de_DE", true},
        {"hand-off of an installed client", true,
         {"/Handoff", "/InstallPath:/elsewhere", "/Version:10.5.86.45038", "/TelemOO:true"}, "-----T-", "client",
         "en_US", true},
        {"elevated without /Version", false, {"/Elevated", "/InstallPath:/opt/games/Velmar"}, "-------", "", "",
         false},
        {"elevated without a path, nothing installed", false, {"/Elevated", "/Version:10.5.86.45038"}, "-------", "",
         "", false},
        {"settings of an installed client", true, {}, "--A-U--", "client", "en_US", false},
        {"settings, /Beta", true, {"/Beta"}, "--A-U-B", "client", "en_US", false},
        {"defaults", false, {}, "DSAPU--", "default", "en_US", false},
        {"defaults, /Beta", false, {"/Beta"}, "DSAPU-B", "default", "en_US", false},
        {"silent changes only what it is given", false,
         {"/Silent", "/Autostart:false", "/TelemOO:true", "/InstallPath:/srv/V", "/locale:fr_FR"}, "DS-PUT-",
         "/srv/V", "fr_FR", true},
        {"silent, installed: the path stays the client's", true, {"/Silent", "/InstallPath:/srv/V"}, "--A-U--",
         "client", "en_US", true},
        {"silent staged update of a client", true, {"/Silent", "/UseStagedUpdate"}, "DSA-U--", "client", "en_US",
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ElevationMachine setup;
        writeSettings(true, false, false, true, false);
        const QString client = row.client ? setup.installClient() : QString();
        UpdateController& controller = setup.make(row.arguments);
        const ThinSetupInstallArguments result = controller.getInstallArguments();
        EXPECT_EQ(flags(result), row.flags);
        const std::string path = row.path;
        const QString expectedPath = path == "client"    ? QFileInfo(client).canonicalFilePath()
                                     : path == "default" ? setup.details->getDefaultInstallPath()
                                                         : QString::fromStdString(path);
        EXPECT_EQ(result.installFolder, expectedPath);
        EXPECT_EQ(result.language, QLatin1String(row.language));
        EXPECT_EQ(controller.hasInstallArguments, row.complete);
        const bool commandLine = !row.arguments.empty() && (row.arguments[0] == "/Elevated" || row.arguments[0] == "/Handoff");
        if (commandLine) {
            EXPECT_EQ(controller.hasUpdateInfo, row.complete);
            EXPECT_EQ(controller.hasValidElevatedArguments(), row.complete);
            if (row.complete)
                EXPECT_EQ(controller.availableUpdate.version, kTarget);
        }
    }
}

TEST(InstallArguments, InCanadaANewInstallNeitherPatchesNorUpdatesByItself)
{
    if (!VelmarTest::inFreshProcess()) {
        std::string output;
        EXPECT_EQ(VelmarTest::runCurrentTestInFreshProcess(&output, "LC_ALL=en_CA.UTF-8"), 0) << output;
        return;
    }
    ASSERT_EQ(QLocale::system().country(), QLocale::Canada);
    ElevationMachine setup;
    EXPECT_EQ(flags(setup.make({}).getInstallArguments()), "DSA----");
}

// The elevated copy reads back exactly what the first copy gave it, through the launcher's
// quoting and the Windows split of the command line.
TEST(InstallArguments, TheElevatedCommandLineRoundTrips)
{
    ElevationMachine setup;
    UpdateController& first = setup.make({});
    ThinSetupInstallArguments chosen;
    chosen.installFolder = QStringLiteral("/opt/My \"Velmar\" games\\");
    chosen.language = QStringLiteral("zh_TW");
    chosen.desktopShortcut = true;
    chosen.keepClientUpToDate = true;
    chosen.betaOptIn = true;
    first.setInstallArguments(chosen);
    Services::AvailableUpdate update;
    update.version = kTarget;
    update.buildType = QStringLiteral("beta");
    first.setAvailableUpdate(update);
    const QStringList arguments = first.installArgumentsToCommandline();
    ASSERT_EQ(arguments.size(), 11);
    EXPECT_EQ(arguments.last(), QStringLiteral("/IsBetaBuild:true"));

    const QString commandLine = QStringLiteral("/Elevated ") + PlatformHelpers::quoteArguments(arguments).join(' ');
    std::vector<std::string> split {};
    for (const std::u16string& word : oslayer::CommandLineToArgvW(commandLine.toStdU16String()))
        split.push_back(QString::fromStdU16String(word).toStdString());
    UpdateController& elevated = setup.make(split);
    EXPECT_TRUE(elevated.hasValidElevatedArguments());
    EXPECT_TRUE(sameArguments(elevated.getInstallArguments(), chosen))
        << elevated.getInstallArguments().installFolder.toStdString() << " " << flags(elevated.getInstallArguments());
    EXPECT_EQ(elevated.availableUpdate.version, kTarget);
    EXPECT_EQ(elevated.availableUpdate.buildType, QStringLiteral("BETA"));
}

TEST(InstallArguments, TheTwoQuestions)
{
    struct Row {
        const char* name;
        bool client;
        std::vector<std::string> arguments;
        bool pageChoices; // setInstallArguments with a path
        int rule;
        bool autoUpdate;
        int acceptedEula; // the current one is 7
        bool eula;
        bool input;
    };
    const Row rows[] = {
        {"choices given", false, {}, true, 0, false, 0, false, false},
        {"nothing installed", false, {}, false, 0, false, 0, true, true},
        {"staged update of a client", true, {"/UseStagedUpdate"}, false, 0, true, 7, true, true},
        {"hand-off without valid arguments", true, {"/Handoff"}, false, 2, false, 7, false, false},
        {"older licence, optional update", true, {}, false, 0, false, 6, true, false},
        {"current licence, required, auto-update off", true, {}, false, 1, false, 7, false, true},
        {"newer licence, mandatory, auto-update on", true, {}, false, 2, true, 8, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ElevationMachine setup;
        Services::writeSetting(Services::SETTING_AUTOUPDATE, Services::Variant(row.autoUpdate));
        Services::writeSetting(Services::SETTING_ACCEPTEDEULAVERSION, Services::Variant(row.acceptedEula));
        if (row.client)
            setup.installClient();
        UpdateController& controller = setup.make(row.arguments);
        Services::AvailableUpdate update;
        update.version = kTarget;
        update.updateRule = row.rule;
        update.eulaVersion = QStringLiteral("7");
        controller.setAvailableUpdate(update);
        if (row.pageChoices) {
            ThinSetupInstallArguments choices;
            choices.installFolder = QStringLiteral("/opt/Velmar");
            controller.setInstallArguments(choices);
            EXPECT_EQ(controller.getInstallArguments().language, QStringLiteral("en_US"));
        }
        EXPECT_EQ(controller.isEulaAcceptanceRequired(), row.eula);
        EXPECT_EQ(controller.isInstallArgumentsInputRequired(), row.input);
    }
}

// Only a choice replaces the stored beta opt-in: a command line that was read, or a typed /Beta.
// Neither the defaults, a silent run without /Beta, nor a command line that could not be read.
TEST(InstallArguments, TheStoredBetaOptIn)
{
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        bool before;
        bool after;
    };
    const Row rows[] = {
        {"unreadable elevated command line", {"/Elevated", "/InstallPath:/opt/V"}, true, true},
        {"a read command line", {"/Elevated", "/InstallPath:/opt/V", "/Version:1.0"}, true, false},
        {"a read command line with /Beta", {"/Elevated", "/InstallPath:/opt/V", "/Version:1.0", "/Beta"}, false, true},
        {"defaults", {}, true, true},
        {"silent without /Beta", {"/Silent"}, true, true},
        {"silent, /Beta:false", {"/Silent", "/Beta:false"}, true, false},
        {"defaults with /Beta", {"/Beta"}, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ElevationMachine setup;
        Services::writeSetting(Services::SETTING_BETAOPTIN, Services::Variant(row.before));
        setup.make(row.arguments);
        EXPECT_EQ(static_cast<bool>(Services::readSetting(Services::SETTING_BETAOPTIN)), row.after);
    }
}

// An elevated copy started without /Version (or, with no client, without /InstallPath) refuses its
// steps.
TEST(InstallArguments, TheElevatedStepsRefuseIncompleteArguments)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string> {"/Elevated", "/InstallPath:/opt/V"}, std::vector<std::string> {"/Elevated", "/Version:1.0"}}) {
        SCOPED_TRACE(arguments.back());
        ElevationMachine setup;
        UpdateController& controller = setup.make(arguments);
        EXPECT_FALSE(controller.hasValidElevatedArguments());
        EXPECT_EQ(controller.copyStagedClientUpdateFiles(nullptr).type, ThinSetupError::kInternalParameterError);
        EXPECT_EQ(controller.registerClientInstallation().type, ThinSetupError::kInternalParameterError);
        EXPECT_EQ(controller.installClientDependencies().type, ThinSetupError::kInternalParameterError);
    }
}

TEST(InstallArguments, StoredAndRecorded)
{
    ElevationMachine setup;
    UpdateController& controller = setup.make({"/Silent", "/Autostart:false", "/Autopatch:false", "/TelemOO:true"});
    controller.storeInstallArgumentsInSettings();
    EXPECT_EQ(static_cast<QString>(Services::readSetting(Services::SETTING_LOCALE)), QStringLiteral("en_US"));
    EXPECT_FALSE(static_cast<bool>(Services::readSetting(Services::SETTING_RUNONSYSTEMSTART)));
    EXPECT_FALSE(static_cast<bool>(Services::readSetting(Services::SETTING_AUTOPATCHGLOBAL)));
    EXPECT_TRUE(static_cast<bool>(Services::readSetting(Services::SETTING_AUTOUPDATE)));
    EXPECT_TRUE(static_cast<bool>(Services::readSetting(Services::SETTING_HW_SURVEY_OPTOUT)));
}

// ---- the elevated copy ----

namespace {

Velmar::Services::AvailableUpdate productionUpdate()
{
    Velmar::Services::AvailableUpdate update;
    update.version = kTarget;
    update.buildType = QStringLiteral("PROD");
    return update;
}

enum class Road { None, Service, Prompt, ServiceThenPrompt };

struct Doubles {
    bool serviceInstalled = true;
    QString protocol = QStringLiteral("2"); // empty: unreadable
    ThinSetupError serviceResult = ThinSetupError::kNoError;
    ThinSetupError promptResult = ThinSetupError::kNoError;
    int exitCode = 0;
    std::vector<std::string> calls;
    QStringList lastArguments;

    void install(UpdateController& controller)
    {
        controller.elevationLaunchers.serviceInstalled = [this](QString& path) {
            path = QStringLiteral("/opt/Velmar/VelmarClientService.exe");
            return serviceInstalled;
        };
        controller.elevationLaunchers.protocolVersion = [this](const QString&, QString& version) {
            version = protocol;
            return protocol.isEmpty() ? ThinSetupError(ThinSetupError::kFileReadError)
                                      : ThinSetupError(ThinSetupError::kNoError);
        };
        controller.elevationLaunchers.throughService = [this](const QStringList& arguments, int& code) {
            calls.push_back("service");
            lastArguments = arguments;
            code = serviceResult.isNoError() ? exitCode : 0;
            return serviceResult;
        };
        controller.elevationLaunchers.throughPrompt = [this](const QStringList& arguments, int& code) {
            calls.push_back("prompt");
            lastArguments = arguments;
            code = promptResult.isNoError() ? exitCode : 0;
            return promptResult;
        };
    }
};

void writeBreaker(const QString& path, int attempts)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    UpdateController::CircuitBreakerData breaker;
    breaker.path = path;
    breaker.version = kTarget;
    breaker.attempts = attempts;
    ASSERT_TRUE(breaker.writeJson().isNoError());
}

} // namespace

TEST(Elevation, WhichRoadStartsTheElevatedCopy)
{
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        bool client;
        int attempts;
        QString protocol;
        ThinSetupError::value serviceResult;
        std::vector<std::string> calls;
        int result;
    };
    const ThinSetupError::value ok = ThinSetupError::kNoError;
    const ThinSetupError::value launchFailed = ThinSetupError::kLaunchExecutableFailed;
    const Row rows[] = {
        {"staged update never asks the service", {"/UseStagedUpdate"}, true, 0, "2", ok, {"prompt"}, 0},
        {"silent asks the service after 3 attempts", {"/Silent"}, true, 3, "2", ok, {"service"}, 0},
        {"2 attempts bypass the service", {}, true, 2, "2", ok, {"prompt"}, 0},
        {"1 attempt keeps it", {}, true, 1, "2", ok, {"service"}, 0},
        {"protocol 1", {}, true, 0, "1", ok, {"prompt"}, 0},
        {"no protocol", {}, true, 0, "", ok, {"prompt"}, 0},
        {"protocol 3", {}, true, 0, "3", ok, {"service"}, 0},
        {"no client", {}, false, 0, "2", ok, {"prompt"}, 0},
        {"service launch fails", {}, true, 0, "2", launchFailed, {"service", "prompt"}, 0},
        {"service launch fails, silent autostart", {"/Silent", "/Autostart"}, true, 0, "2", launchFailed,
         {"service"}, ThinSetupError::kLaunchExecutableFailed},
        {"another service error is returned", {}, true, 0, "2", ThinSetupError::kSystemError, {"service"},
         ThinSetupError::kSystemError},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ElevationMachine setup;
        if (row.client)
            setup.installClient();
        const QString breaker = VelmarInstallDetails(nullptr).getSelfUpdatePath() + QStringLiteral("/selfupdate.json");
        if (row.attempts > 0)
            writeBreaker(breaker, row.attempts);
        UpdateController& controller = setup.make(row.arguments);
        controller.setAvailableUpdate(productionUpdate());
        Doubles doubles;
        doubles.protocol = row.protocol;
        doubles.serviceResult = row.serviceResult;
        doubles.install(controller);
        const ThinSetupError error = controller.performElevatedSetupTasks();
        EXPECT_EQ(error.type, row.result);
        EXPECT_EQ(doubles.calls, row.calls);
        EXPECT_EQ(doubles.lastArguments, controller.installArgumentsToCommandline());
        EXPECT_EQ(controller.elevatedViaService, row.calls == std::vector<std::string> {"service"} && row.result == 0);
    }
}

TEST(Elevation, TheElevatedCopysExitCode)
{
    struct Row {
        const char* name;
        bool client;
        int exitCode;
        int result;
    };
    const Row rows[] = {
        {"success of a new install", false, 0, 0},
        {"success of an update", true, 0, 0},
        {"registry write error", true, 13, ThinSetupError::kRegistryWriteError},
        {"beyond the known types", true, 30, ThinSetupError::kInvalid},
        {"-1", true, 255, ThinSetupError::kInvalid},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ElevationMachine setup;
        if (row.client)
            setup.installClient();
        const QString breaker = VelmarInstallDetails(nullptr).getSelfUpdatePath() + QStringLiteral("/selfupdate.json");
        writeBreaker(breaker, 1);
        Services::writeSetting(Services::SETTING_INSTALLTIMESTAMP, Services::Variant(qint64(0)));
        UpdateController& controller = setup.make({});
        controller.setAvailableUpdate(productionUpdate());
        Doubles doubles;
        doubles.exitCode = row.exitCode;
        doubles.serviceInstalled = false;
        doubles.install(controller);
        const ThinSetupError error = controller.performElevatedSetupTasks();
        EXPECT_EQ(error.type, row.result);
        const bool success = row.exitCode == 0;
        EXPECT_EQ(QFileInfo::exists(breaker), !success);
        const bool stamped =
            static_cast<unsigned long long>(Services::readSetting(Services::SETTING_INSTALLTIMESTAMP)) > 0;
        EXPECT_EQ(stamped, success && !row.client);
        if (!success) {
            ASSERT_FALSE(error.contexts.isEmpty());
            EXPECT_EQ(error.contexts.last()->message,
                      QStringLiteral("Elevated ThinSetup returned error code: %1").arg(row.exitCode));
        }
    }
}

// A real elevated copy that dies by SIGKILL never reads as a success, nor as an error it could
// have exited with.
TEST(Elevation, AKilledElevatedCopyIsInvalid)
{
    ElevationMachine setup;
    const VelmarTest::RecorderCopy copy = VelmarTest::RecorderCopy::place(
        VelmarTest::makeTempDir("elevated") + "/VelmarThinSetupInternal.exe");
    ASSERT_TRUE(copy.valid());
    copy.setKilled();
    UpdateController& controller = setup.make({});
    controller.setAvailableUpdate(productionUpdate());
    controller.elevationLaunchers.serviceInstalled = [](QString&) { return false; };
    controller.elevationLaunchers.throughPrompt = [&copy](const QStringList& arguments, int& exitCode) {
        QStringList all = arguments;
        all.prepend(QStringLiteral("/Elevated"));
        return PlatformHelpers::launchExecutableWithArgs(QString::fromStdString(copy.path()), QString(), all, true,
                                                         true, exitCode);
    };
    const ThinSetupError error = controller.performElevatedSetupTasks();
    EXPECT_EQ(error.type, ThinSetupError::kInvalid);
    const std::vector<VelmarTest::RecorderRun> runs = copy.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].euid, 0u);
    ASSERT_FALSE(runs[0].args.empty());
    EXPECT_EQ(runs[0].args[0], "/Elevated");
}

TEST(Elevation, ADeclinedPromptRemovesTheCircuitBreaker)
{
    ElevationMachine setup;
    const QString breaker = VelmarInstallDetails(nullptr).getSelfUpdatePath() + QStringLiteral("/selfupdate.json");
    writeBreaker(breaker, 1);
    UpdateController& controller = setup.make({});
    controller.setAvailableUpdate(productionUpdate());
    Doubles doubles;
    ThinSetupError declined(ThinSetupError::kLaunchExecutableFailedUserCanceled);
    declined.retryable = 1;
    doubles.promptResult = declined;
    doubles.install(controller);
    const ThinSetupError error = controller.performElevatedSetupTasks();
    EXPECT_EQ(error.type, ThinSetupError::kLaunchExecutableFailedUserCanceled);
    EXPECT_EQ(error.retryable, 1);
    EXPECT_FALSE(QFileInfo::exists(breaker));
}

// ---- what the elevated copy prepares ----

// The old web helper's service is unregistered before the copy; its program stays for the copy
// step, which removes it only once the new files are in.
TEST(Elevation, TheOldWebHelperIsUnregisteredAndItsProgramKept)
{
    const QString helper = QStringLiteral("Velmar Web Helper Service");
    struct Row {
        const char* name;
        bool registered;
        QString sddl;
        int result;
        bool exeRemains;
    };
    const Row rows[] = {
        {"registered", true, QString(), 0, true},
        {"not registered", false, QString(), 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EscalationTest::ServiceMachine services;
        if (row.registered)
            services.registerDouble(helper, {}, row.sddl);
        Services::SettingsManager::init(QString());
        const QString install = QString::fromStdString(VelmarTest::makeTempDir("install"));
        const QString exe = install + QStringLiteral("/VelmarWebHelperService.exe");
        writeFile(exe);
        auto switches = ThinSetupTest::switches(
            {"/Elevated", "/InstallPath:" + install.toStdString(), "/Version:" + kTarget.toStdString()});
        VelmarInstallDetails details(switches.get());
        UpdateController controller(&details, switches.get());
        // The folder holds no client: the path stays the command line's.
        const ThinSetupError error = controller.prepareElevatedSteps();
        EXPECT_EQ(error.type, row.result);
        EXPECT_EQ(QFileInfo::exists(exe), row.exeRemains);
        bool running = false;
        EXPECT_FALSE(Velmar::Escalation::QueryVelmarServiceStatus(helper, running));
        Services::SettingsManager::free();
    }
}

// ---- from an ordinary user ----

namespace {

// A sudo rule that lets nobody run one program as root (with the machine root and the result
// channel passed on), removed with the object.
class SudoRule {
public:
    explicit SudoRule(const std::string& program)
        : mPath("/etc/sudoers.d/velmar-test-" + std::to_string(::getpid()))
    {
        const std::string draft = mPath + ".draft";
        {
            std::ofstream file(draft, std::ios::trunc);
            file << "nobody ALL=(root) NOPASSWD:SETENV: " << program << "\n";
        }
        ::chmod(draft.c_str(), 0440);
        int code = -1;
        VelmarTest::runShell("visudo -cqf '" + draft + "'", &code);
        EXPECT_EQ(code, 0);
        // Named without a dot only once it is known to be valid: sudo reads every such file.
        EXPECT_EQ(std::rename(draft.c_str(), mPath.c_str()), 0);
    }
    ~SudoRule() { remove(); }
    void remove() { ::unlink(mPath.c_str()); }

private:
    std::string mPath;
};

// The probe as the setup copy in a folder of root's that every account may read, with root's file
// beside it that names the machine root `root` for root's runs of it.
std::string placeProbeNamingRoot(const std::string& root)
{
    const std::string folder = VelmarTest::makeTempDir("probe");
    ::chmod(folder.c_str(), 0755);
    const std::string probe = folder + "/VelmarThinSetupInternal.exe";
    EXPECT_TRUE(QFile::copy(QStringLiteral(ELEVATION_PROBE), QString::fromStdString(probe)));
    ::chmod(probe.c_str(), 0755);
    const std::string named = folder + "/" + oslayer::kMachineRootFileName;
    std::ofstream(named, std::ios::trunc) << root << "\n";
    ::chmod(named.c_str(), 0644);
    return probe;
}

// Runs the probe as nobody; its line of output.
std::string elevateAsNobody(const std::string& probe, const std::string& outputFile)
{
    const int status = VelmarTest::runAsNobody([&] {
        const std::string command = "'" + probe + "' elevate > '" + outputFile + "' 2>/dev/null";
        return std::system(command.c_str()) == 0 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    // The line of the result; anything else the program printed comes before it.
    std::ifstream file(outputFile);
    std::string line, result, all;
    while (std::getline(file, line)) {
        all += line + "\n";
        if (line.rfind("result ", 0) == 0)
            result = line;
    }
    return result.empty() ? all : result;
}

} // namespace

// The elevation prompt is a sudo rule that names the setup: with it, the elevated copy runs as root
// with "/Elevated" first, and afterwards the first copy writes the autostart value into its own
// user's hive; without it, the prompt counts as declined and the circuit breaker's record goes.
TEST(Elevation, FromAnOrdinaryUserThroughSudo)
{
    ASSERT_TRUE(VelmarTest::haveProgram("sudo")) << "scripts/install-deps.sh installs it";
    ThinSetupTest::ReachableMachineRoot root;
    const std::string folder = VelmarTest::makeSharedTempDir();
    const std::string probe = placeProbeNamingRoot(root.at(""));
    const VelmarTest::RecorderCopy elevated(probe);
    // The SelfUpdate folder is open to the user, as the setup's folders make it.
    const QString selfUpdate = VelmarInstallDetails(nullptr).getSelfUpdatePath();
    QDir().mkpath(selfUpdate);
    ::chmod(QFile::encodeName(selfUpdate).constData(), 0777);
    const QString breaker = selfUpdate + QStringLiteral("/selfupdate.json");
    writeBreaker(breaker, 1);
    // The user's hive has its Run key, as every Windows account has.
    EXPECT_EQ(VelmarTest::runAsNobody([] {
                  oslayer::RegKey run;
                  return static_cast<int>(oslayer::RegCreateKeyExW(oslayer::HKEY_CURRENT_USER,
                                                                   u"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                                                   0, 0, oslayer::KEY_ALL_ACCESS, run, nullptr));
              }),
              0);

    {
        SudoRule rule(probe);
        EXPECT_EQ(elevateAsNobody(probe, folder + "/first.txt"), "result 0 0 0");
        const std::vector<VelmarTest::RecorderRun> runs = elevated.runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].euid, 0u);
        ASSERT_FALSE(runs[0].args.empty());
        EXPECT_EQ(runs[0].args[0], "/Elevated");
        EXPECT_EQ(runs[0].root + "/", root.at(""));
        std::ifstream hive(root.at("registry/HKCU-nobody.reg"));
        const std::string text((std::istreambuf_iterator<char>(hive)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("\"Mirrek\""), std::string::npos) << text;
        EXPECT_FALSE(QFileInfo::exists(breaker)) << "a successful install ends the attempts";
    }

    writeBreaker(breaker, 1);
    EXPECT_EQ(elevateAsNobody(probe, folder + "/second.txt"), "result 5 1223 1");
    EXPECT_EQ(elevated.runs().size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(breaker));
}

// A sudo user names root's machine root in the environment it gives root's copy (its rule lets
// it set variables): a link of its own to the machine root, which it could re-point at its own
// tree once root had checked the target, or a folder of root's that is no machine root. Root's
// copy works on the root that root's file beside it names and on nothing the user named.
TEST(Elevation, RootsCopyTakesItsMachineRootFromRootNeverFromTheSudoUser)
{
    ASSERT_TRUE(VelmarTest::haveProgram("sudo")) << "scripts/install-deps.sh installs it";
    ThinSetupTest::ReachableMachineRoot root;
    const std::string probe = placeProbeNamingRoot(root.at(""));
    const VelmarTest::RecorderCopy elevated(probe);
    const std::string own = VelmarTest::makeSharedTempDir() + "/nobody";
    ASSERT_EQ(::mkdir(own.c_str(), 0755), 0);
    ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
    const std::string link = own + "/root";
    ASSERT_EQ(::symlink(root.at("").c_str(), link.c_str()), 0);
    const std::string rootsFolder = VelmarTest::makeTempDir("roots-folder");
    ::chmod(rootsFolder.c_str(), 0755);
    SudoRule rule(probe);
    for (const std::string& named : {link, rootsFolder}) {
        SCOPED_TRACE(named);
        const std::string command = "sudo -n VELMAR_MACHINE_ROOT='" + named + "' '" + probe + "' /Elevated";
        EXPECT_EQ(VelmarTest::runAsNobody([&] { return std::system(command.c_str()) == 0 ? 0 : 1; }), 0);
    }
    const std::vector<VelmarTest::RecorderRun> runs = elevated.runs();
    ASSERT_EQ(runs.size(), 2u);
    for (const VelmarTest::RecorderRun& run : runs) {
        EXPECT_EQ(run.euid, 0u);
        EXPECT_EQ(run.root + "/", root.at(""));
    }
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(rootsFolder + "/registry")));
}

// A setup that a hand-off started runs from a folder every user may write: it asks for elevation
// only while it still carries the publisher's signature.
TEST(Elevation, AfterAHandoffOnlyASignedSetupIsElevated)
{
    VelmarTest::ScopedMachineRoot root;
    ASSERT_TRUE(VelmarTest::trustCertificate(root.path(), VelmarTest::developmentSigner().certificate));
    for (const bool signedCopy : {false, true}) {
        SCOPED_TRACE(signedCopy ? "signed" : "unsigned");
        const std::string probe = VelmarTest::makeTempDir(signedCopy ? "signed" : "unsigned") + "/VelmarThinSetupInternal.exe";
        ASSERT_TRUE(QFile::copy(QStringLiteral(ELEVATION_PROBE), QString::fromStdString(probe)));
        ::chmod(probe.c_str(), 0755);
        if (signedCopy)
            ASSERT_TRUE(VelmarTest::signFile(probe, VelmarTest::developmentSigner()));
        const std::string output = probe + ".out";
        int code = -1;
        VelmarTest::runShell("'" + probe + "' elevate /Handoff > '" + output + "' 2>/dev/null", &code);
        std::ifstream file(output);
        std::string line;
        std::getline(file, line);
        EXPECT_EQ(line, signedCopy ? "result 0 0 0" : "result 19 0 0");
        EXPECT_EQ(VelmarTest::RecorderCopy(probe).runs().size(), signedCopy ? 1u : 0u);
    }
}
