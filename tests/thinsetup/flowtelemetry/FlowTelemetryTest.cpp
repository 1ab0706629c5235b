// The install flow's telemetry events as the flow composes them: the flow's own fields, the
// defaults without an update worker, flags as 0 or 1, texts as UTF-8 and the once-per-run events.

#include "ThinSetup/controllers/ThinSetupController.h"
#include "ThinSetup/util/VelmarInstallDetails.h"

#include "helpers/TestEnvironment.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/Variant.h"
#include "tests/services/platform/TelemetryRecorder.h"
#include "tests/thinsetup/support/ThinSetupTestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace Velmar::ThinSetup;
using S = ThinSetupControllerState;

namespace {

// The flow with its telemetry members open to the test; handlers detached, resting in `state`.
class TelemetryFlow : public ThinSetupController {
public:
    using ThinSetupController::ThinSetupController;
    using ThinSetupController::determineDataSource;
    using ThinSetupController::sendCancelTelemetry;
    using ThinSetupController::sendInstallOptionsTelemetry;
    using ThinSetupController::sendInstallSuccessTelemetry;
    using ThinSetupController::sendUpdateOptionsTelemetry;
    using ThinSetupController::sendVersionInfoTelemetry;

    void restIn(int state)
    {
        initialize();
        for (QAbstractState* s : findChildren<QAbstractState*>())
            QObject::disconnect(s, SIGNAL(entered()), this, nullptr);
        for (QAbstractState* s : findChildren<QAbstractState*>())
            connect(s, SIGNAL(entered()), this, SLOT(onStateChange()));
        setInitialStateId(state);
        start();
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }
};

struct FlowRun {
    std::unique_ptr<ThinSetupArgsParser> switches;
    std::unique_ptr<VelmarInstallDetails> details;
    std::unique_ptr<TelemetryFlow> flow;

    explicit FlowRun(const std::vector<std::string>& arguments)
        : switches(ThinSetupTest::switches(arguments))
        , details(std::make_unique<VelmarInstallDetails>(switches.get()))
        , flow(std::make_unique<TelemetryFlow>(details.get(), switches.get()))
    {
    }
};

// Every attribute that the catalogue gives as a flag holds 0 or 1.
void expectFlags(const TelemetryRecorder::Event& event, const std::vector<std::string>& flags)
{
    for (const std::string& flag : flags) {
        ASSERT_TRUE(event.raw.count(flag)) << event.codes << " " << flag;
        EXPECT_LE(event.number(flag), 1u) << event.codes << " " << flag;
    }
}

const std::vector<std::string> kInstallFlags {"updt", "unat", "thck", "boi_", "up2d", "hdwr"};

} // namespace

TEST(FlowTelemetry, InstallStartCarriesTheFlowsOwnFieldsAndTheDefaultsWithoutAnUpdateWorker)
{
    VelmarTest::ScopedMachineRoot root;
    TelemetryRecorder telemetry;
    FlowRun run({"/UnattendedMode:ClientRestart", "/UseStagedUpdate", "/InstallPath:C:\\Spiele\\Über",
             "/authToken:abc123", "/Locale:de_DE"});
    telemetry.take();
    ThinSetupTest::LogRecorder log;
    EXPECT_TRUE(run.flow->determineDataSource("download"));
    const auto events = telemetry.take();
    ASSERT_EQ(events.size(), 1u);
    const TelemetryRecorder::Event& event = events[0];
    EXPECT_EQ(event.texts.at("over"), "NONE");
    EXPECT_EQ(event.texts.at("iver"), "UNKNOWN");
    EXPECT_EQ(event.texts.at("btyp"), "UNKNOWN");
    EXPECT_EQ(event.texts.at("dsrc"), "download");
    EXPECT_EQ(event.number("updt"), 0u);
    EXPECT_EQ(event.number("unat"), 1u);
    EXPECT_EQ(event.texts.at("unty"), "clientrestart");
    EXPECT_EQ(event.number("thck"), 1u);
    EXPECT_EQ(event.number("hdwr"), 1u);
    // The command line as UTF-8, without the piece that holds a token.
    EXPECT_EQ(event.texts.at("cmdl"), "VelmarThinSetupInternal /UnattendedMode:ClientRestart /UseStagedUpdate "
                                      "/InstallPath:C:\\Spiele\\\xC3\x9C" "ber /Locale:de_DE");
    expectFlags(event, kInstallFlags);
    EXPECT_EQ(log.count(Velmar::Services::LogEvent,
                        "Send pre-install telemetry.  Previous version: NONE Version to be installed: UNKNOWN"),
              1);
}

TEST(FlowTelemetry, InstallStartOncePerRunAndNeverWithHandoffOrAGivenDataSource)
{
    VelmarTest::ScopedMachineRoot root;
    TelemetryRecorder telemetry;
    const struct Case {
        std::vector<std::string> switches;
        size_t starts;
        const char* successSource;
    } cases[] = {
        {{}, 1, "zip"},
        {{"/Handoff"}, 0, "UNKNOWN"},
        {{"/UpdateDataSource:staged"}, 0, "staged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.switches.empty() ? "plain" : c.switches[0]);
        FlowRun run(c.switches);
        telemetry.take();
        run.flow->determineDataSource("zip");
        run.flow->determineDataSource("download");
        EXPECT_EQ(telemetry.take().size(), c.starts);
        // A retried run goes through the type determination again: nothing more is sent.
        run.flow->determineDataSource("staged");
        EXPECT_TRUE(telemetry.take().empty());

        run.flow->sendInstallSuccessTelemetry();
        const auto events = telemetry.take();
        ASSERT_EQ(events.size(), 1u);
        const TelemetryRecorder::Event& success = events[0];
        EXPECT_EQ(success.codes, "INST/THIN/ISUC");
        EXPECT_EQ(success.texts.at("dsrc"), c.successSource);
        EXPECT_EQ(success.number("tfel"), 0u); // the elevated part never began
        EXPECT_LT(success.number("time"), 60000u);
        EXPECT_EQ(success.number("serv"), 0u);
        expectFlags(success, kInstallFlags);
        expectFlags(success, {"serv"});
    }
}

TEST(FlowTelemetry, OptionsVersionsUpdateChoiceAndCancel)
{
    VelmarTest::ScopedMachineRoot root;
    TelemetryRecorder telemetry;
    FlowRun run({"/Simulate:update", "/UnattendedMode:Service"});
    run.details->setLanguage("zh_TW");
    telemetry.take();

    // The install options: once per run, with no wait info sent in this run.
    run.flow->sendInstallOptionsTelemetry();
    run.flow->sendInstallOptionsTelemetry();
    auto events = telemetry.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].number("eulv"), 0u);
    EXPECT_EQ(events[0].number("hdwr"), 1u);
    EXPECT_EQ(events[0].texts.at("trgt"), "");
    expectFlags(events[0], {"desk", "menu", "strt", "up2d", "hdwr", "boi_"});
    {
        FlowRun handoff({"/Handoff"});
        telemetry.take();
        handoff.flow->sendInstallOptionsTelemetry();
        EXPECT_TRUE(telemetry.take().empty());
    }

    Velmar::Services::SETTING_BETAOPTIN.updateDefaultValue(Velmar::Services::Variant(true));
    Velmar::Services::AvailableUpdate available;
    available.version = QStringLiteral("10.6.0.1");
    available.buildType = QStringLiteral("beta");
    run.flow->sendVersionInfoTelemetry(available);
    Velmar::Services::SETTING_BETAOPTIN.updateDefaultValue(Velmar::Services::Variant(false));
    events = telemetry.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].texts.at("inst"), "9.9.9.9");
    EXPECT_EQ(events[0].number("boi_"), 1u);
    EXPECT_EQ(events[0].texts.at("trgt"), "10.6.0.1");
    EXPECT_EQ(events[0].number("btgt"), 1u);
    EXPECT_EQ(events[0].texts.at("stgd"), "");

    // Sent every time.
    run.flow->sendUpdateOptionsTelemetry(true, false, true, 7);
    run.flow->sendUpdateOptionsTelemetry(false, true, false, 7);
    events = telemetry.take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].number("upok"), 1u);
    EXPECT_EQ(events[0].number("up2d"), 0u);
    EXPECT_EQ(events[0].number("eulr"), 1u);
    EXPECT_EQ(events[0].number("eulv"), 7u);
    EXPECT_EQ(events[0].texts.at("locl"), "zh_TW");
    EXPECT_EQ(events[0].number("unat"), 1u);
    EXPECT_EQ(events[0].texts.at("unty"), "service");
    EXPECT_EQ(events[1].number("upok"), 0u);
    EXPECT_EQ(events[1].number("up2d"), 1u);
    for (const auto& event : events)
        expectFlags(event, {"upok", "up2d", "eulr", "unat"});

    // The cancel event names the state the flow recorded on entering kCanceling.
    run.flow->restIn(S::kCanceling);
    telemetry.take();
    run.flow->sendCancelTelemetry();
    events = telemetry.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].texts.at("text"), "kCanceling");
}

TEST(FlowTelemetry, UnattendedModeOnlyForItsTwoValues)
{
    VelmarTest::ScopedMachineRoot root;
    TelemetryRecorder telemetry;
    const struct Case {
        const char* mode;
        unsigned given;
        const char* type;
    } cases[] = {{"/UnattendedMode:SERVICE", 1, "service"}, {"/UnattendedMode:Sometimes", 0, "sometimes"}, {"", 0, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        FlowRun run(*c.mode ? std::vector<std::string> {c.mode} : std::vector<std::string> {});
        telemetry.take();
        run.flow->sendUpdateOptionsTelemetry(true, true, false, 0);
        const auto events = telemetry.take();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].number("unat"), c.given);
        EXPECT_EQ(events[0].texts.at("unty"), c.type);
    }
}

// The start event and the error event carry the command line without the piece that holds a
// token; the error event belongs to interactive runs only.
TEST(FlowTelemetry, StartAndErrorEventsWithoutTokensAndErrorsOnlyWhenInteractive)
{
    VelmarTest::ScopedMachineRoot root;
    TelemetryRecorder telemetry;
    const struct Case {
        const char* mode; // the switch that makes the run silent or elevated, if any
        bool started;
        bool errorSent;
    } cases[] = {{"", true, true}, {"/Silent", true, false}, {"/Elevated", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        std::vector<std::string> arguments {"/authToken:abc123", "/Locale:de_DE"};
        if (*c.mode)
            arguments.push_back(c.mode);
        const std::string commandLine = std::string("VelmarThinSetupInternal /Locale:de_DE") + (*c.mode ? " " : "") + c.mode;
        FlowRun run(arguments);
        telemetry.take();
        run.flow->initialize();
        auto events = telemetry.take();
        ASSERT_EQ(events.size(), c.started ? 1u : 0u);
        if (c.started) {
            EXPECT_EQ(events[0].codes, "INST/THIN/STRT");
            EXPECT_EQ(events[0].texts.at("cmd_"), commandLine);
        }

        ThinSetupError error(ThinSetupError::kDownloadError);
        error.code = 404;
        error.retryable = 1;
        error.addContext({QStringLiteral("Here.cpp"), 7, QStringLiteral("here"), QStringLiteral("Über den Wolken")});
        run.flow->handleError(error);
        // A silent or elevated run ends its loop instead; there is none running here.
        QCoreApplication::processEvents();
        events = telemetry.take();
        ASSERT_EQ(events.size(), c.errorSent ? 1u : 0u);
        if (!c.errorSent)
            continue;
        const TelemetryRecorder::Event& sent = events[0];
        EXPECT_EQ(sent.codes, "INST/THIN/ERRO");
        EXPECT_EQ(sent.texts.at("cver"), "UNKNOWN"); // no client installed
        EXPECT_EQ(sent.texts.at("aver"), "UNKNOWN"); // no update worker
        EXPECT_EQ(sent.number("ecod"), 20u);
        EXPECT_EQ(sent.number("scod"), 404u);
        EXPECT_EQ(sent.number("rtry"), 1u);
        EXPECT_EQ(sent.texts.at("ctxt"), error.toString().toStdString());
        EXPECT_NE(sent.texts.at("ctxt").find("\xC3\x9C" "ber den Wolken"), std::string::npos);
        EXPECT_EQ(sent.texts.at("cmdl"), commandLine);
    }
}
