// The install flow's handlers on their own thread with the real workers, against the local test
// platform's update service, licence and package on loopback: one road per case, from the first state to
// the process's exit code. Each road runs in a process of its own on a fresh machine root; the
// elevated copy is the one piece replaced (its launcher records the command line and answers).

#include "ThinSetup/controllers/ThinSetupController.h"
#include "ThinSetup/controllers/UpdateController.h"
#include "ThinSetup/util/VelmarInstallDetails.h"

#include "ConnectionTestSupport.h"
#include "RecorderFixture.h"
#include "helpers/ChildProcess.h"
#include "helpers/HttpTestServer.h"
#include "helpers/TestEnvironment.h"
#include "helpers/VersionSection.h"
#include "helpers/ZipMaker.h"
#include "oslayer/MachineRoot.h"
#include "support/platform/LocalPlatform.h"
#include "services/network/GlobalConnectionStateMonitor.h"
#include "services/platform/PlatformServiceIdentity.h"
#include "services/platform/PlatformServiceLocale.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"
#include "tests/services/platform/TelemetryRecorder.h"
#include "tests/thinsetup/support/ThinSetupTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <cctype>

#include <fstream>

using namespace Velmar::ThinSetup;
using namespace Velmar::Services;
using VelmarTest::HttpRequest;
using VelmarTest::HttpResponse;
using S = ThinSetupControllerState;

namespace {

const QString kTarget = QStringLiteral("10.5.86.45038");
const QByteArray kLicence = "<html><body>Licence of the test service, version 3.</body></html>";
const std::string kQueryPrefix = VelmarTest::LocalPlatform::kQueryPrefix;

// The flow with the elevated copy's launcher replaced: it records the arguments and answers with
// `elevation` (exit code 0).
class TestFlow : public ThinSetupController {
public:
    using ThinSetupController::ThinSetupController;

    ThinSetupError elevation = ThinSetupError::kNoError;
    std::vector<QStringList>* elevations = nullptr;

    void initializeWorkers() override
    {
        ThinSetupController::initializeWorkers();
        UpdateController* worker = updateWorker();
        worker->elevationLaunchers.serviceInstalled = [](QString&) { return false; };
        const ThinSetupError answer = elevation;
        std::vector<QStringList>* seen = elevations;
        worker->elevationLaunchers.throughPrompt = [answer, seen](const QStringList& arguments, int& exitCode) {
            seen->push_back(arguments);
            exitCode = 0;
            return answer;
        };
    }
};

// What the page does each time the flow waits for the install choices.
enum class Page {
    Nothing,    // a silent run never waits
    Install,    // the offered defaults
    Beta,       // the offered defaults with the beta opt-in changed
    Decline,    // declines the offered update
    Cancel,     // Cancel
};

struct Observed {
    int exitCode = -1;
    std::vector<ThinSetupInstallArgumentsWaitInfo> waits;
    std::vector<ThinSetupInstallationProgress> progress;
    std::vector<QStringList> elevations;
};

// Runs the flow on a thread of its own until it ends the run, as the application does: the exit
// code is the last error's type, or the cancel's.
Observed runFlow(const std::vector<std::string>& arguments, Page page, ThinSetupError elevation)
{
    Observed seen;
    auto switches = ThinSetupTest::switches(arguments);
    VelmarInstallDetails details(switches.get());
    QThread thread;
    thread.start();
    auto* flow = new TestFlow(&details, switches.get());
    flow->elevation = elevation;
    flow->elevations = &seen.elevations;
    flow->moveToThread(&thread);

    QObject context;
    int level = 0;
    QObject::connect(flow, &IThinSetupController::ThinSetupController_error, &context,
                     [&](const ThinSetupError& error) { level = error.type; });
    QObject::connect(flow, &IThinSetupController::emitCancelErrorLevel, &context, [&](const ThinSetupError& error) {
        if (level == 0)
            level = error.type;
    });
    QObject::connect(flow, &IThinSetupController::exitThinSetup, &context, [&] { QCoreApplication::exit(level); });
    QObject::connect(flow, &IThinSetupController::installProgressUpdated, &context,
                     [&](const ThinSetupInstallationProgress& p) { seen.progress.push_back(p); });
    QObject::connect(flow, &IThinSetupController::waitingForInstallArguments, &context,
                     [&](const ThinSetupInstallArgumentsWaitInfo& info) {
                         seen.waits.push_back(info);
                         ThinSetupInstallArguments chosen = info.defaultArguments;
                         switch (page) {
                         case Page::Nothing:
                             ADD_FAILURE() << "a silent run waited for the page";
                             QMetaObject::invokeMethod(flow, "provideInputUserCancel", Qt::QueuedConnection);
                             break;
                         case Page::Beta:
                             chosen.betaOptIn = !chosen.betaOptIn;
                             [[fallthrough]];
                         case Page::Install:
                             QMetaObject::invokeMethod(flow, "provideInputInstallArguments", Qt::QueuedConnection,
                                                       Q_ARG(Velmar::ThinSetup::ThinSetupInstallArguments, chosen));
                             break;
                         case Page::Decline: {
                             const ThinSetupUpdateArguments declined {false, true};
                             QMetaObject::invokeMethod(flow, "provideInputUpdateArguments", Qt::QueuedConnection,
                                                       Q_ARG(Velmar::ThinSetup::ThinSetupUpdateArguments, declined));
                             break;
                         }
                         case Page::Cancel:
                             QMetaObject::invokeMethod(flow, "provideInputUserCancel", Qt::QueuedConnection);
                             break;
                         }
                     });
    QTimer::singleShot(60000, &context, [] {
        ADD_FAILURE() << "the run did not end";
        QCoreApplication::exit(99);
    });
    QMetaObject::invokeMethod(flow, "startThinSetupController", Qt::QueuedConnection);
    seen.exitCode = QCoreApplication::exec();
    QMetaObject::invokeMethod(flow, [flow] { delete flow; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    return seen;
}

// The installed client of the run's process: the recorder as Velmar.exe at D:\V, beside a
// library of version 10.4.0.1.
VelmarTest::RecorderCopy gClient;

void installClient()
{
    const std::string folder = oslayer::MachineRootPath("D/V");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    gClient = VelmarTest::RecorderCopy::place(folder + "/Velmar.exe");
    ASSERT_TRUE(VelmarTest::copyWithVersionSection(TARGET_VERSION_PROGRAM, folder + "/VelmarClient.dll",
                                                   {"FileVersion=10.4.0.1", "ProductVersion=10.4.0.1"}));
}

std::string makePackage()
{
    const std::string zip = VelmarTest::makeTempDir("package") + "/package.zip";
    VelmarTest::ZipMember executable;
    executable.name = "Velmar.exe";
    executable.data = VelmarTest::readWholeFile(TARGET_VERSION_PROGRAM);
    EXPECT_TRUE(VelmarTest::makeZip(zip, {executable, VelmarTest::zipMember("data/file.dat", "random", 30000),
                                          VelmarTest::zipMember("readme.txt", "text", 300, 0)}));
    return zip;
}

// The server's side of a road.
enum class Service {
    Normal,
    NoVersionFound, // every query answers server code 10102
    Package404,
    LicenceCut,     // the licence stops after 10 of its bytes
};

struct Road {
    const char* what;
    std::vector<std::string> switches;
    bool installed;
    QString eulaVersion;
    QString eulaFileName;
    Service service;
    Page page;
    ThinSetupError::value elevation;
    int exitCode;
    // The path of each request in order.
    std::vector<std::string> requests;
    std::vector<QString> logged;
    std::vector<QString> notLogged;
    // Checks in the run's process.
    std::function<void(const Observed&, const ThinSetupTest::LogRecorder&, TelemetryRecorder&)> check;
    // Prepares the machine before the run, in the run's process.
    std::function<void()> prepare{};
};

// The licence agreement that the setup carries.
bool builtIn(const QString& path)
{
    return path == QStringLiteral(":/Resources/eula/%1.html").arg(PlatformService::getEulaLocale(QString()));
}

QStringList licenceFiles()
{
    return QDir(QString::fromStdString(oslayer::MachineRootPath("C/ProgramData/Velmar/SelfUpdate")))
        .entryList({QStringLiteral("eul_*")}, QDir::Files | QDir::Hidden);
}

const std::string kFresh = kQueryPrefix + "10.5.86.45038/en_US/";
const std::string kFromInstalled = kQueryPrefix + "10.4.0.1/en_US/";
const std::string kLicencePath = "/eula/eula.html";
const std::string kPackagePath = "/package/VelmarSetup.zip";

} // namespace

namespace {

// Each road through the handlers, with what it shows, logs and asks the platform for.
std::vector<Road> makeRoads()
{
    // The installed client was started once, offline, in its folder.
    const auto clientStartedOffline = [](const Observed&, const ThinSetupTest::LogRecorder& log, TelemetryRecorder&) {
        EXPECT_EQ(log.count(LogEvent, "Launching Velmar"), 1);
        EXPECT_EQ(log.count(LogEvent, "Thin Setup canceled."), 1);
        ASSERT_TRUE(gClient.waitForRuns(1));
        const std::vector<VelmarTest::RecorderRun> runs = gClient.runs();
        ASSERT_EQ(runs.size(), 1u);
        // Then the arguments the setup hands on to the client.
        ASSERT_GE(runs[0].args.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(runs[0].args.begin(), runs[0].args.begin() + 2),
                  (std::vector<std::string> {"/noUpdate", "/StartOffline"}));
        for (const std::string& argument : runs[0].args)
            EXPECT_NE(argument.rfind("/Installed", 0), 0u) << argument;
        EXPECT_EQ(runs[0].cwd, oslayer::MachineRootPath("D/V"));
    };
    return {
        {"fresh install with the page's choices", {}, false, "3", "eula.html", Service::Normal, Page::Install,
         ThinSetupError::kNoError, 0, {kFresh + "PROD", kLicencePath, kPackagePath},
         {"Downloaded EULA, waiting for install arguments.", "Post install.", "Launching Velmar"}, {},
         [](const Observed& seen, const ThinSetupTest::LogRecorder& log, TelemetryRecorder&) {
             ASSERT_EQ(seen.waits.size(), 1u);
             const QString saved =
                 QString::fromStdString(oslayer::MachineRootPath("C/ProgramData/Velmar/SelfUpdate/eul_3_eula.html"));
             EXPECT_EQ(seen.waits[0].eulaPath.toStdString(), saved.toStdString());
             EXPECT_TRUE(seen.waits[0].install);
             EXPECT_EQ(seen.waits[0].version, kTarget);
             QFile licence(saved);
             ASSERT_TRUE(licence.open(QIODevice::ReadOnly));
             EXPECT_EQ(licence.readAll(), kLicence);
             ASSERT_EQ(seen.elevations.size(), 1u);
             EXPECT_TRUE(seen.elevations[0].join(" ").contains("10.5.86.45038")) << seen.elevations[0].join(" ").toStdString();
             // The package's address is logged without its query.
             const auto rows = log.matching({"Starting download of version 10.5.86.45038 from http://127.0.0.1:"});
             ASSERT_EQ(rows.size(), 1u);
             EXPECT_TRUE(rows[0].endsWith("/package/VelmarSetup.zip")) << rows[0].toStdString();
         }},
        {"licence version that is a path", {}, false, "../x", "eula.html", Service::Normal, Page::Cancel,
         ThinSetupError::kNoError, 24, {kFresh + "PROD"}, {}, {"Downloaded EULA"},
         [](const Observed& seen, const ThinSetupTest::LogRecorder&, TelemetryRecorder&) {
             ASSERT_EQ(seen.waits.size(), 1u);
             EXPECT_TRUE(builtIn(seen.waits[0].eulaPath)) << seen.waits[0].eulaPath.toStdString();
             EXPECT_EQ(licenceFiles(), QStringList());
         }},
        {"licence version that is no number", {}, false, "abc", "eula.html", Service::Normal, Page::Cancel,
         ThinSetupError::kNoError, 24, {kFresh + "PROD"}, {}, {"Downloaded EULA"},
         [](const Observed& seen, const ThinSetupTest::LogRecorder&, TelemetryRecorder&) {
             ASSERT_EQ(seen.waits.size(), 1u);
             EXPECT_TRUE(builtIn(seen.waits[0].eulaPath));
             EXPECT_EQ(licenceFiles(), QStringList());
         }},
        {"licence file name of a hidden file", {}, false, "3", ".map.crc", Service::Normal, Page::Cancel,
         ThinSetupError::kNoError, 24, {kFresh + "PROD"}, {}, {"Downloaded EULA"},
         [](const Observed& seen, const ThinSetupTest::LogRecorder&, TelemetryRecorder&) {
             ASSERT_EQ(seen.waits.size(), 1u);
             EXPECT_TRUE(builtIn(seen.waits[0].eulaPath));
             EXPECT_EQ(licenceFiles(), QStringList());
         }},
        {"no version found twice", {"/Silent"}, false, "3", "eula.html", Service::NoVersionFound, Page::Nothing,
         ThinSetupError::kNoError, ThinSetupError::kUpdateServiceError,
         {kFresh + "PROD", kQueryPrefix + "10.0.0.0/en_US/PROD"},
         {"Update check failed due to NO_VERSION_FOUND, trying again with override version.",
          "Error when determining update availability."},
         {},
         nullptr},
        {"beta opt-in changed on the page", {}, false, "3", "eula.html", Service::Normal, Page::Beta,
         ThinSetupError::kNoError, 0,
         {kFresh + "PROD", kLicencePath, kFresh + "BETA", kPackagePath},
         {"BOI status changed, must re-query update server."}, {},
         [](const Observed& seen, const ThinSetupTest::LogRecorder&, TelemetryRecorder&) {
             EXPECT_EQ(seen.waits.size(), 1u);
             EXPECT_TRUE(static_cast<bool>(readSetting(SETTING_BETAOPTIN)));
         }},
        {"declined update", {"/InstallPath:D:\\V"}, true, "3", "eula.html", Service::Normal, Page::Decline,
         ThinSetupError::kNoError, 24, {kFromInstalled + "PROD", kLicencePath},
         {"User declined update."}, {}, clientStartedOffline},
        {"silent autostart whose elevated copy cannot start", {"/InstallPath:D:\\V", "/Autostart", "/Silent"}, true,
         "3", "eula.html", Service::Normal, Page::Nothing, ThinSetupError::kLaunchExecutableFailed, 24,
         {kFromInstalled + "PROD", kPackagePath}, {}, {"Post install."},
         clientStartedOffline},
        {"hand-off", {"/Handoff", "/Silent"}, false, "3", "eula.html", Service::Normal, Page::Nothing,
         ThinSetupError::kNoError, 0, {}, {"Running from handoff.  Skipping update server query."},
         {"Querying update server."},
         [](const Observed& seen, const ThinSetupTest::LogRecorder&, TelemetryRecorder& telemetry) {
             ASSERT_FALSE(seen.progress.empty());
             EXPECT_EQ(seen.progress.front().state, 0);
             EXPECT_EQ(seen.progress.front().progressType, 2);
             for (const TelemetryRecorder::Event& event : telemetry.take()) {
                 EXPECT_FALSE(event.texts.count("dsrc")) << event.codes; // install start
                 EXPECT_FALSE(event.raw.count("desk")) << event.codes;   // install options
             }
         }},
        {"package not found", {"/Silent"}, false, "3", "eula.html", Service::Package404, Page::Nothing,
         ThinSetupError::kNoError, ThinSetupError::kDownloadError,
         {kFresh + "PROD", kPackagePath}, {"Fatal error while downloading update, exiting"},
         {}, nullptr},
        {"package download that cannot start", {"/Silent"}, false, "3", "eula.html", Service::Normal, Page::Nothing,
         ThinSetupError::kNoError, ThinSetupError::kDownloadError, {kFresh + "PROD"},
         {"Fatal error while downloading update, exiting"}, {}, nullptr,
         [] {
             // A folder where the partial file goes cannot be removed: the transfer is refused.
             QDir().mkpath(QString::fromStdString(
                 oslayer::MachineRootPath("C/ProgramData/Velmar/SelfUpdate/VelmarUpdate_10_5_86_45038.zip.part/in")));
         }},
        {"licence cut short", {}, false, "3", "eula.html", Service::LicenceCut, Page::Install, ThinSetupError::kNoError,
         0, {kFresh + "PROD", kLicencePath, kPackagePath},
         {"Error while downloading EULA, using embedded version", "Launching Velmar"}, {},
         [](const Observed& seen, const ThinSetupTest::LogRecorder&, TelemetryRecorder&) {
             ASSERT_EQ(seen.waits.size(), 1u);
             EXPECT_TRUE(builtIn(seen.waits[0].eulaPath));
         }},
        {"no launch", {"/Silent", "/NoLaunch"}, false, "3", "eula.html", Service::Normal, Page::Nothing,
         ThinSetupError::kNoError, 0, {kFresh + "PROD", kPackagePath},
         {"Won't launch Velmar due to command line switch."}, {"Launching Velmar"}, nullptr},
    };
}

const std::vector<Road>& roads()
{
    static const std::vector<Road> all = makeRoads();
    return all;
}

// A road a case: each runs a whole flow, a run of the setup's, within the case's own limit.
class HandlersRoad : public ::testing::TestWithParam<size_t> {};

std::string roadName(const ::testing::TestParamInfo<size_t>& info)
{
    // "fresh install with the page's choices" -> "FreshInstallWithThePagesChoices"
    std::string name;
    bool upper = true;
    for (const char c : std::string(roads()[info.param].what)) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        } else if (c != '\'') {
            upper = true;
        }
    }
    return name;
}

} // namespace

TEST_P(HandlersRoad, EndsAsItsRoadSays)
{
    const Road& road = roads()[GetParam()];
    const std::string package = makePackage();
    SCOPED_TRACE(road.what);
    VelmarTest::LocalPlatform platform;
    VelmarTest::PlatformRelease release;
    release.version = kTarget;
    release.eulaVersion = road.eulaVersion;
    release.eulaFileName = road.eulaFileName;
    release.eula = kLicence;
    release.packagePath = QString::fromStdString(package);
    platform.setRelease(release);
    if (road.service == Service::NoVersionFound)
        platform.script(VelmarTest::LocalPlatform::Route::Query, VelmarTest::LocalPlatform::Fault::ServerCode);
    if (road.service == Service::Package404)
        platform.script(VelmarTest::LocalPlatform::Route::Package, VelmarTest::LocalPlatform::Fault::NotFound);
    if (road.service == Service::LicenceCut) {
        HttpResponse cut = ConnectionTest::answer(200, kLicence);
        cut.cutAfter = 10;
        platform.server().route("GET", QByteArray(VelmarTest::LocalPlatform::kEulaPrefix) + "eula.html", cut);
    }
    const std::string updateUrl = platform.updateUrlTemplate().toStdString();
    VelmarTest::expectPassInChild([&road, updateUrl] {
        VelmarTest::ScopedMachineRoot root;
        SettingsManager::init(QString());
        PlatformService::init();
        ConnectionTest::setConnectivity("0x40");
        Network::GlobalConnectionStateMonitor::init();
        writeSetting(SETTING_UpdateURL, Variant(QString::fromStdString(updateUrl)));
        writeSetting(SETTING_BETAOPTIN, Variant(false));
        writeSetting(SETTING_AUTOUPDATE, Variant(false));
        if (road.installed)
            installClient();
        if (road.prepare)
            road.prepare();
        std::vector<std::string> switches = road.switches;
        switches.push_back("/EulaLocale:en_US");
        ThinSetupTest::LogRecorder log;
        TelemetryRecorder telemetry;
        const Observed seen = runFlow(switches, road.page, road.elevation);
        EXPECT_EQ(seen.exitCode, road.exitCode);
        for (const QString& row : road.logged)
            EXPECT_FALSE(log.matching({row}).empty()) << row.toStdString();
        for (const QString& row : road.notLogged)
            EXPECT_TRUE(log.matching({row}).empty()) << row.toStdString();
        if (road.check)
            road.check(seen, log, telemetry);
    });
    std::vector<std::string> requests;
    for (const HttpRequest& request : platform.requests())
        requests.push_back(request.path().toStdString());
    EXPECT_EQ(requests, road.requests);
}

INSTANTIATE_TEST_SUITE_P(Handlers, HandlersRoad, ::testing::Range<size_t>(0, roads().size()), roadName);
