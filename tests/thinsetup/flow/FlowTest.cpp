// The install flow's state machine: its transition table, error and cancel roads, the start
// event and the licence text.

#include "ThinSetup/controllers/ThinSetupController.h"
#include "ThinSetup/util/VelmarInstallDetails.h"

#include "helpers/ChildProcess.h"
#include "services/restrictedaccessmode/RestrictedAccessModeService.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/Variant.h"
#include "helpers/TestEnvironment.h"
#include "tests/services/platform/TelemetryRecorder.h"
#include "tests/thinsetup/support/ThinSetupTestSupport.h"

#include <QAbstractState>
#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

using namespace Velmar::ThinSetup;
using S = ThinSetupControllerState;

namespace {

const char* const kHandlerSlots[19] = {
    nullptr, "onThinSetupCanceled()", "onReadyToStart()", "onWaitForSystemIdle()", "onCreateTempDirectories()",
    "onQueryUpdateServer()", "onDetermineUpdateAvailability()", "onDownloadClientEula()",
    "onWaitingForInstallArguments()", "onDetermineUpdateType()", "onDownloadUpdateContent()", "onUnpackUpdateContent()",
    "onLaunchAndWaitForElevatedInstance()", "onPrepareElevatedSteps()", "onCopyUpdateData()",
    "onRegisterClientInstall()", "onInstallDependencies()", "onPostInstall()", "onThinSetupComplete()",
};

// The flow with its handlers detached, so that only the machine's own table moves it.
class BareFlow : public ThinSetupController {
public:
    using ThinSetupController::ThinSetupController;
    using IThinSetupController::setEulaFilePath;

    void prepare(int firstState)
    {
        initialize();
        for (int id = S::kCanceling; id <= S::kCompleted; ++id) {
            const QByteArray slot = QByteArray("1") + kHandlerSlots[id];
            EXPECT_TRUE(QObject::disconnect(getState(id), SIGNAL(entered()), this, slot.constData())) << slot.constData();
        }
        setInitialStateId(firstState);
        start();
        settle();
    }
    static void settle()
    {
        // The machine works through posted events; a fixed number of rounds empties the queue.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }
    int now() { return getCurrentState().id(); }
};

} // namespace

TEST(FlowState, ValuesKeysAndValidation)
{
    EXPECT_EQ(S().id(), S::kInvalid);
    EXPECT_EQ(S(25).toString(), "");
    EXPECT_EQ(S(-1).toString(), "kInvalid");
    EXPECT_EQ(S(2).toString(), "kReadyToStart");
    EXPECT_EQ(S(18).toString(), "kCompleted");
    const struct {
        int id;
        bool invalid;
        int stored;
    } cases[] = {{5, false, 5}, {5, true, -1}, {19, false, -1}, {-3, false, -1}, {0, false, 0}, {18, false, 18}};
    for (const auto& c : cases)
        EXPECT_EQ(S(c.id, c.invalid).id(), c.stored) << c.id;
    EXPECT_TRUE(S(3) < S(4));
}

TEST(Flow, TransitionTable)
{
    VelmarTest::ScopedMachineRoot root;
    struct Row {
        int from;
        const char* signal;
        int to;
        int toElevated;
    };
    const Row rows[] = {
        {S::kReadyToStart, "startThinSetup", S::kWaitForSystemIdle, S::kWaitForSystemIdle},
        {S::kReadyToStart, "skipToElevatedSteps", S::kPrepareElevatedSteps, S::kPrepareElevatedSteps},
        {S::kWaitForSystemIdle, "systemReady", S::kCreateTempDirectories, S::kCreateTempDirectories},
        {S::kCreateTempDirectories, "tempDirectoriesReady", S::kQueryUpdateServer, S::kQueryUpdateServer},
        {S::kQueryUpdateServer, "updateServerResponseReceived", S::kDetermineUpdateAvailability, S::kDetermineUpdateAvailability},
        {S::kQueryUpdateServer, "updateServerNotAvailable", S::kCompleted, S::kCompleted},
        {S::kDetermineUpdateAvailability, "updateIsAvailable", S::kDownloadClientEula, S::kDownloadClientEula},
        {S::kDetermineUpdateAvailability, "updateNotAvailable", S::kCompleted, S::kCompleted},
        {S::kDownloadClientEula, "clientEulaDownloaded", S::kWaitingForInstallArguments, S::kWaitingForInstallArguments},
        {S::kWaitingForInstallArguments, "receivedInputInstallArguments", S::kDetermineUpdateType, S::kDetermineUpdateType},
        {S::kWaitingForInstallArguments, "betaOptInStatusChanged", S::kQueryUpdateServer, S::kQueryUpdateServer},
        {S::kWaitingForInstallArguments, "retryThinSetup", S::kReadyToStart, S::kReadyToStart},
        {S::kDetermineUpdateType, "updateTypeNoUpdate", S::kCompleted, S::kCompleted},
        {S::kDetermineUpdateType, "updateTypeUseStagedData", S::kLaunchAndWaitForElevatedInstance, S::kPrepareElevatedSteps},
        {S::kDetermineUpdateType, "updateTypeUseStagedZip", S::kUnpackUpdateContent, S::kUnpackUpdateContent},
        {S::kDetermineUpdateType, "updateTypeDownloadRequired", S::kDownloadUpdateContent, S::kDownloadUpdateContent},
        {S::kDownloadUpdateContent, "updateDataDownloaded", S::kUnpackUpdateContent, S::kUnpackUpdateContent},
        {S::kUnpackUpdateContent, "updateDataUnpacked", S::kDetermineUpdateType, S::kDetermineUpdateType},
        {S::kPrepareElevatedSteps, "elevatedStepsPrepared", S::kCopyUpdateData, S::kCopyUpdateData},
        {S::kCopyUpdateData, "updateDataCopied", S::kRegisterClientInstall, S::kRegisterClientInstall},
        {S::kRegisterClientInstall, "clientInstallRegistered", S::kInstallDependencies, S::kInstallDependencies},
        {S::kInstallDependencies, "dependenciesInstalled", S::kCompleted, S::kCompleted},
        {S::kLaunchAndWaitForElevatedInstance, "elevatedStepsComplete", S::kPostInstall, S::kPostInstall},
        {S::kPostInstall, "postInstallStepsComplete", S::kCompleted, S::kCompleted},
        // Signals that a state does not list leave it where it is.
        {S::kReadyToStart, "systemReady", S::kReadyToStart, S::kReadyToStart},
        {S::kCompleted, "cancelThinSetup", S::kCompleted, S::kCompleted},
        {S::kCanceling, "cancelThinSetup", S::kCanceling, S::kCanceling},
        {S::kCanceling, "retryThinSetup", S::kCanceling, S::kCanceling},
        {S::kError, "retryThinSetup", S::kReadyToStart, S::kReadyToStart},
        {S::kError, "cancelThinSetup", S::kCanceling, S::kCanceling},
        {S::kDownloadClientEula, "retryThinSetup", S::kDownloadClientEula, S::kDownloadClientEula},
    };
    for (bool elevated : {false, true}) {
        auto switches = ThinSetupTest::switches(elevated ? std::vector<std::string> {"/Elevated"} : std::vector<std::string> {});
        VelmarInstallDetails details(switches.get());
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.signal) + " from " + S(row.from).toString().toStdString()
                         + (elevated ? " elevated" : ""));
            BareFlow flow(&details, switches.get());
            flow.prepare(row.from);
            ASSERT_EQ(flow.now(), row.from);
            ASSERT_TRUE(QMetaObject::invokeMethod(&flow, row.signal));
            BareFlow::settle();
            EXPECT_EQ(flow.now(), elevated ? row.toElevated : row.to);
        }
    }
    // Cancel leaves every state from ready-to-start to post-install.
    auto switches = ThinSetupTest::switches({});
    VelmarInstallDetails details(switches.get());
    for (int id = S::kReadyToStart; id <= S::kPostInstall; ++id) {
        BareFlow flow(&details, switches.get());
        flow.prepare(id);
        flow.provideInputUserCancel();
        BareFlow::settle();
        EXPECT_EQ(flow.now(), S::kCanceling) << id;
    }
}

// With the restricted access mode on, only an elevated process creates the temporary folders.
TEST(Flow, RestrictedAccessModeDecidesTheFolderStep)
{
    VelmarTest::ScopedMachineRoot root;
    struct Case {
        bool modeOn;
        bool asUser;
        int afterSystemReady;
    };
    for (const Case& c : {Case {false, false, S::kCreateTempDirectories}, Case {true, false, S::kCreateTempDirectories},
                          Case {false, true, S::kCreateTempDirectories}, Case {true, true, S::kQueryUpdateServer}}) {
        SCOPED_TRACE(std::to_string(c.modeOn) + " " + std::to_string(c.asUser));
        VelmarTest::expectPassInChild(
            [&] {
                RestrictedAccessModeService::createRestrictedAccessModeClient();
                RestrictedAccessModeService::instance()->setRestrictedAccessMode(c.modeOn);
                auto switches = ThinSetupTest::switches({});
                VelmarInstallDetails details(switches.get());
                BareFlow flow(&details, switches.get());
                flow.prepare(S::kWaitForSystemIdle);
                emit flow.systemReady();
                BareFlow::settle();
                EXPECT_EQ(flow.now(), c.afterSystemReady);
                emit flow.tempDirectoriesReady();
                BareFlow::settle();
                EXPECT_EQ(flow.now(), S::kQueryUpdateServer);
            },
            c.asUser ? VelmarTest::nobodyUid() : static_cast<uid_t>(-1),
            c.asUser ? VelmarTest::nobodyGid() : static_cast<gid_t>(-1));
    }
}

TEST(Flow, ErrorsInStatesThatCanFail)
{
    VelmarTest::ScopedMachineRoot root;
    auto switches = ThinSetupTest::switches({"/Locale:en_US"});
    VelmarInstallDetails details(switches.get());
    TelemetryRecorder telemetry;
    for (int id = S::kError; id <= S::kCompleted; ++id) {
        SCOPED_TRACE(S(id).toString().toStdString());
        BareFlow flow(&details, switches.get());
        flow.prepare(id);
        telemetry.take();
        ThinSetupTest::LogRecorder log;
        std::vector<int> seen;
        QObject::connect(&flow, &IThinSetupController::stateChanged, [&](S s) { seen.push_back(s.id()); });
        ThinSetupError error(ThinSetupError::kDownloadError);
        error.code = 404;
        emit flow.ThinSetupController_error(error);
        BareFlow::settle();
        const bool fails = id >= S::kReadyToStart && id <= S::kPostInstall;
        EXPECT_EQ(flow.now(), fails ? static_cast<int>(S::kError) : id);
        EXPECT_EQ(seen, fails ? std::vector<int> {S::kError} : std::vector<int> {});
        const auto rows = log.matching({"ThinSetupController transtioning to error state: "});
        EXPECT_EQ(rows.size(), fails ? 1u : 0u);
        const auto events = telemetry.take();
        ASSERT_EQ(events.size(), fails ? 1u : 0u);
        if (!fails)
            continue;
        const TelemetryRecorder::Event& event = events.front();
        EXPECT_EQ(event.texts.at("cver"), "UNKNOWN");
        EXPECT_EQ(event.texts.at("aver"), "UNKNOWN");
        EXPECT_EQ(event.number("ecod"), 20u);
        EXPECT_EQ(event.number("scod"), 404u);
        EXPECT_EQ(event.texts.at("ctxt"), error.toString().toStdString());
        EXPECT_EQ(event.texts.at("cmdl"), "VelmarThinSetupInternal /Locale:en_US");
    }
}

TEST(Flow, SilentOrElevatedErrorEndsTheLoopWithItsType)
{
    VelmarTest::ScopedMachineRoot root;
    for (const char* mode : {"/Silent", "/Elevated"}) {
        SCOPED_TRACE(mode);
        const int status = VelmarTest::runInChild([mode] {
            auto switches = ThinSetupTest::switches({mode});
            VelmarInstallDetails details(switches.get());
            BareFlow flow(&details, switches.get());
            flow.prepare(S::kQueryUpdateServer);
            emit flow.ThinSetupController_error(ThinSetupError(ThinSetupError::kUpdateServiceError));
            return QCoreApplication::exec();
        });
        EXPECT_EQ(status, ThinSetupError::kUpdateServiceError);
    }
}

// The window is asked for as the flow starts only by an interactive fresh install of the first
// copy; the application builds it ahead on the same answer.
TEST(Flow, OnlyAnInteractiveFreshInstallShowsTheWindowAtStart)
{
    VelmarTest::ScopedMachineRoot root;
    const struct {
        std::vector<std::string> switches;
        bool atStart;
    } cases[] = {
        {{}, true},
        {{"/UseStagedUpdate"}, true},
        {{"/Silent"}, false},
        {{"/Silent", "/UseStagedUpdate"}, false},
        {{"/Silent", "/ShowThinSetupMinimized"}, false},
        {{"/Elevated"}, false},
    };
    for (const auto& c : cases) {
        auto switches = ThinSetupTest::switches(c.switches);
        VelmarInstallDetails details(switches.get());
        ASSERT_FALSE(details.isInstalled());
        BareFlow flow(&details, switches.get());
        int asked = 0;
        QObject::connect(&flow, &IThinSetupController::userInterfaceRequired, [&asked] { ++asked; });
        EXPECT_EQ(flow.showsWindowAtStart(), c.atStart) << c.switches.size();
        // The flow's own start asks for it on the same answer.
        flow.initialize();
        QMetaObject::invokeMethod(&flow, "onReadyToStart", Qt::DirectConnection);
        EXPECT_EQ(asked, c.atStart ? 1 : 0) << c.switches.size();
    }
}

TEST(Flow, InitializeOnceRecordsTheStartOutsideTheElevatedCopy)
{
    VelmarTest::ScopedMachineRoot root;
    const std::string config = VelmarTest::makeTempDir() + "/branding.json";
    std::ofstream(config) << R"({"ThemeID": "spring", "default": {"title": "Spring"}})";
    const std::string broken = VelmarTest::makeTempDir() + "/broken.json";
    std::ofstream(broken) << "{";
    TelemetryRecorder telemetry;
    {
        auto switches = ThinSetupTest::switches({"/SetupConfig:" + config});
        VelmarInstallDetails details(switches.get());
        BareFlow flow(&details, switches.get());
        telemetry.take();
        flow.initialize();
        flow.initialize();
        const auto events = telemetry.take();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events.front().codes, "INST/THIN/STRT");
        EXPECT_EQ(events.front().texts.at("qsh_"), "spring");
    }
    {
        auto switches = ThinSetupTest::switches({"/Elevated", "/SetupConfig:" + broken});
        VelmarInstallDetails details(switches.get());
        BareFlow flow(&details, switches.get());
        ThinSetupTest::LogRecorder log;
        telemetry.take();
        flow.initialize();
        EXPECT_TRUE(telemetry.take().empty());
        EXPECT_EQ(log.count(Velmar::Services::LogWarning, "Unable to parse setup configuration."), 1);
    }
}

TEST(Flow, EulaTextAndReleaseNotes)
{
    VelmarTest::ScopedMachineRoot root;
    auto switches = ThinSetupTest::switches({});
    VelmarInstallDetails details(switches.get());
    BareFlow flow(&details, switches.get());
    const std::string dir = VelmarTest::makeTempDir();
    const std::string eula = dir + "/eula.html";
    std::ofstream(eula, std::ios::binary) << std::string("<p>Licence\0\xff</p>", 16);
    flow.setEulaFilePath(QString::fromStdString(eula));
    QByteArray text;
    ASSERT_TRUE(flow.getEulaText(text));
    EXPECT_EQ(text, QByteArray("<p>Licence\0\xff</p>", 16));

    std::vector<ThinSetupError> errors;
    QObject::connect(&flow, &IThinSetupController::ThinSetupController_error,
                     [&](const ThinSetupError& e) { errors.push_back(e); });
    flow.setEulaFilePath(QString::fromStdString(dir + "/missing.html"));
    EXPECT_FALSE(flow.getEulaText(text));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].type, ThinSetupError::kFileReadError);
    EXPECT_EQ(errors[0].code, static_cast<int>(QFile::OpenError));
    ASSERT_EQ(errors[0].contexts.size(), 1);
    EXPECT_TRUE(errors[0].contexts[0]->message.startsWith(
        QString::fromStdString("Error reading client EULA file: " + dir + "/missing.html ; ")));

    // Readers on other threads while the flow changes the path between two licence files.
    QFile::copy(QString::fromStdString(eula), QString::fromStdString(dir + "/eula-copy.html"));
    flow.setEulaFilePath(QString::fromStdString(eula));
    std::atomic<bool> stop {false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 8; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                QByteArray bytes;
                EXPECT_TRUE(flow.IThinSetupController::getEulaText(bytes));
            }
        });
    for (int i = 0; i < 200; ++i)
        flow.setEulaFilePath(QString::fromStdString(i % 2 ? eula : dir + "/eula-copy.html"));
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
}

TEST(Flow, FirstStateIsAnnouncedWithoutATransitionRow)
{
    VelmarTest::ScopedMachineRoot root;
    auto switches = ThinSetupTest::switches({});
    VelmarInstallDetails details(switches.get());
    ThinSetupTest::LogRecorder log;
    BareFlow flow(&details, switches.get());
    std::vector<int> seen;
    QObject::connect(&flow, &IThinSetupController::stateChanged, [&](S s) { seen.push_back(s.id()); });
    flow.prepare(S::kReadyToStart);
    EXPECT_EQ(seen, std::vector<int> {S::kReadyToStart});
    EXPECT_TRUE(log.matching({"Transitioning from"}).empty());
    emit flow.startThinSetup();
    BareFlow::settle();
    EXPECT_EQ(log.matching({"Transitioning from"}),
              std::vector<QString> {"Transitioning from ThinSetup controller state kReadyToStart to ThinSetup "
                                    "controller state kWaitForSystemIdle"});
}

TEST(Flow, ReleaseNotesUrlTakesTheVersionWithoutItsLastPartAndTheLanguage)
{
    VelmarTest::ScopedMachineRoot root;
    VelmarTest::expectPassInChild([] {
        Velmar::Services::SETTING_ReleaseNotesURL.updateDefaultValue(
            Velmar::Services::Variant(QStringLiteral("https://notes.example/%1/%2.html")));
        auto switches = ThinSetupTest::switches({});
        VelmarInstallDetails details(switches.get());
        details.setLanguage("de_DE");
        BareFlow flow(&details, switches.get());
        EXPECT_EQ(flow.getReleaseNotesUrl("10.5.86.45038"), "https://notes.example/10.5.86/de_DE.html");
        EXPECT_EQ(flow.getReleaseNotesUrl("10"), "https://notes.example/10/de_DE.html");
    });
}
