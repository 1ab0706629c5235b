// The install flow simulator: whole simulated runs on the test's event loop, with the step times
// recorded instead of waited for, its injected errors, the retry after one, and what it offers
// the install page.

#include "ThinSetup/controllers/ThinSetupControllerSimulator.h"
#include "ThinSetup/util/VelmarInstallDetails.h"

#include "helpers/FreshProcess.h"
#include "helpers/TestEnvironment.h"
#include "oslayer/Tick.h"
#include "oslayer/Windows.h"
#include "services/platform/PlatformServiceLocale.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"
#include "tests/thinsetup/support/ThinSetupTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace Velmar::ThinSetup;
using S = ThinSetupControllerState;

namespace {

// The exit code of the test's loop when the simulator emits exitThinSetup.
constexpr int kExited = 1000;
// ... and when a run does not end by itself.
constexpr int kStuck = -1000;

// Takes no time: each step's simulated time is recorded instead.
class QuickSimulator : public ThinSetupControllerSimulator {
public:
    using ThinSetupControllerSimulator::ThinSetupControllerSimulator;
    mutable std::vector<int> delays;

protected:
    int stepDelay(int ms) const override
    {
        delays.push_back(ms);
        return 0;
    }
};

// How the test plays the install page.
enum class Page {
    kAccept,          // gives the offered choices back
    kFlipBetaOnce,    // first changes the beta opt-in, then accepts
    kDeclineUpdate,   // declines the offered update
};

struct SimRun {
    int exitCode = 0;
    std::vector<int> states;
    std::vector<ThinSetupError> errors;
    std::vector<int> downloadProgress;
    std::vector<int> unpackProgress;
    int busy = 0;
    std::vector<ThinSetupInstallArgumentsWaitInfo> offers;
    std::vector<int> delays;
    std::vector<QString> log;

    bool logged(const char* message) const
    {
        for (const QString& line : log)
            if (line == QLatin1String(message))
                return true;
        return false;
    }

    std::string logText() const
    {
        QString text;
        for (const QString& line : log)
            text += line + QLatin1Char('\n');
        return text.toStdString();
    }
};

class Machine {
public:
    Machine() { Velmar::Services::SettingsManager::init(QString()); }
    ~Machine() { Velmar::Services::SettingsManager::free(); }

    // Runs the simulator with `arguments` until it exits or ends the loop; on an error in a run
    // that goes on, the page retries once when `retry` is set.
    SimRun run(const std::vector<std::string>& arguments, Page page = Page::kAccept, bool retry = false)
    {
        auto switches = ThinSetupTest::switches(arguments);
        VelmarInstallDetails details(switches.get());
        ThinSetupTest::LogRecorder log;
        QuickSimulator simulator(&details, switches.get());
        SimRun run;
        bool betaFlipped = false;
        QObject::connect(&simulator, &IThinSetupController::stateChanged, [&](S state) { run.states.push_back(state.id()); });
        QObject::connect(&simulator, &IThinSetupController::installProgressUpdated, [&](ThinSetupInstallationProgress p) {
            if (p.state == ThinSetupInstallationProgress::kBusy && p.progressType == 2 && p.value == 0.0f)
                ++run.busy;
            else if (p.state == ThinSetupInstallationProgress::kInProgress && p.progressType == 0)
                run.downloadProgress.push_back(static_cast<int>(p.value));
            else if (p.state == ThinSetupInstallationProgress::kInProgress && p.progressType == 1)
                run.unpackProgress.push_back(static_cast<int>(p.value));
            else
                ADD_FAILURE() << "progress " << p.state << " " << p.progressType << " " << p.value;
        });
        QObject::connect(&simulator, &IThinSetupController::ThinSetupController_error, [&](ThinSetupError error) {
            run.errors.push_back(error);
            if (retry && run.errors.size() == 1)
                QMetaObject::invokeMethod(&simulator, "provideInputUserRetry", Qt::QueuedConnection);
            else if (!switches->flag(ThinSetupArgsParser::kSilent) && !switches->flag(ThinSetupArgsParser::kElevated))
                QCoreApplication::exit(kExited + 1);
        });
        QObject::connect(&simulator, &IThinSetupController::waitingForInstallArguments,
                         [&](ThinSetupInstallArgumentsWaitInfo info) {
                             run.offers.push_back(info);
                             if (page == Page::kDeclineUpdate) {
                                 simulator.provideInputUpdateArguments(ThinSetupUpdateArguments());
                                 return;
                             }
                             ThinSetupInstallArguments answer = info.defaultArguments;
                             if (page == Page::kFlipBetaOnce && !betaFlipped) {
                                 betaFlipped = true;
                                 answer.betaOptIn = !answer.betaOptIn;
                             }
                             simulator.provideInputInstallArguments(answer);
                         });
        QObject::connect(&simulator, &IThinSetupController::exitThinSetup, [] { QCoreApplication::exit(kExited); });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(kStuck); });
        watchdog.start(30000);
        simulator.startThinSetupController();
        run.exitCode = QCoreApplication::exec();
        run.delays = simulator.delays;
        run.log = log.matching({QString()});
        return run;
    }

private:
    VelmarTest::ScopedMachineRoot mRoot;
};

std::vector<int> counting(int from, int to)
{
    std::vector<int> values;
    for (int i = from; i <= to; ++i)
        values.push_back(i);
    return values;
}

std::vector<int> concat(std::vector<int> a, const std::vector<int>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<int> repeated(int value, int times)
{
    return std::vector<int>(static_cast<size_t>(times), value);
}

// The step times of a whole run from the query to the end of the unpack.
std::vector<int> queryDownloadUnpack()
{
    return concat(concat({5000}, repeated(300, 100)), repeated(300, 100));
}

QString lastMessage(const ThinSetupError& error)
{
    return error.contexts.isEmpty() ? QString() : error.contexts.last()->message;
}

} // namespace

TEST(Simulator, RunsAndInjectedErrors)
{
    Machine machine;
    const std::vector<int> fullUpdate = {S::kReadyToStart, S::kWaitForSystemIdle, S::kCreateTempDirectories,
                                         S::kQueryUpdateServer, S::kDetermineUpdateAvailability, S::kDownloadClientEula,
                                         S::kWaitingForInstallArguments, S::kDetermineUpdateType,
                                         S::kDownloadUpdateContent, S::kUnpackUpdateContent, S::kDetermineUpdateType,
                                         S::kLaunchAndWaitForElevatedInstance, S::kPostInstall, S::kCompleted};
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        // Type, retryable, text and message of the one injected error; type -1: none.
        int errorType;
        int retryable;
        const char* text;
        const char* message;
        std::vector<int> states;
        std::vector<int> delays;
        std::vector<int> download;
    };
    const Row rows[] = {
        // The elevated copy goes straight to the copy, which fails at once.
        {"elevated delete", {"/Simulate:update", "/Elevated", "/SimulateError:delete"}, ThinSetupError::kFileDeleteError,
         ThinSetupError::kFileDeleteError, 0, "notepad++", "Error when copying update data.",
         {S::kReadyToStart, S::kCopyUpdateData, S::kError}, {}, {}},
        {"silent download", {"/Simulate:install", "/SimulateError:download", "/Silent"}, ThinSetupError::kDownloadError,
         ThinSetupError::kDownloadError, 1, "", "Error when downloading update",
         {S::kReadyToStart, S::kWaitForSystemIdle, S::kCreateTempDirectories, S::kQueryUpdateServer,
          S::kDetermineUpdateAvailability, S::kDownloadClientEula, S::kWaitingForInstallArguments,
          S::kDetermineUpdateType, S::kDownloadUpdateContent, S::kError},
         concat({5000}, repeated(300, 51)), counting(1, 50)},
        {"silent query", {"/Simulate:update", "/Silent", "/SimulateError:query"}, ThinSetupError::kUpdateServiceError,
         ThinSetupError::kUpdateServiceError, 1, "", "Error when querying update service",
         {S::kReadyToStart, S::kWaitForSystemIdle, S::kCreateTempDirectories, S::kQueryUpdateServer,
          S::kDetermineUpdateAvailability, S::kError},
         {5000}, {}},
        {"silent unpack", {"/Simulate:update", "/Silent", "/SimulateError:UNPACK"}, ThinSetupError::kUnpackDataError,
         ThinSetupError::kUnpackDataError, 0, "", "Error when unpacking update",
         {S::kReadyToStart, S::kWaitForSystemIdle, S::kCreateTempDirectories, S::kQueryUpdateServer,
          S::kDetermineUpdateAvailability, S::kDownloadClientEula, S::kWaitingForInstallArguments,
          S::kDetermineUpdateType, S::kDownloadUpdateContent, S::kUnpackUpdateContent, S::kError},
         concat(concat({5000}, repeated(300, 100)), repeated(300, 51)), counting(1, 100)},
        {"silent uac", {"/Simulate:update", "/Silent", "/SimulateError:uac"},
         ThinSetupError::kLaunchExecutableFailedUserCanceled, ThinSetupError::kLaunchExecutableFailedUserCanceled, 1, "",
         "Error when launching elevated instance",
         {S::kReadyToStart, S::kWaitForSystemIdle, S::kCreateTempDirectories, S::kQueryUpdateServer,
          S::kDetermineUpdateAvailability, S::kDownloadClientEula, S::kWaitingForInstallArguments,
          S::kDetermineUpdateType, S::kDownloadUpdateContent, S::kUnpackUpdateContent, S::kDetermineUpdateType,
          S::kLaunchAndWaitForElevatedInstance, S::kError},
         queryDownloadUnpack(), counting(1, 100)},
        {"silent update", {"/Simulate:update", "/Silent"}, kExited, -1, 0, "", "", fullUpdate,
         concat(queryDownloadUnpack(), {5000}), counting(1, 100)},
        // An unknown value injects nothing.
        {"unknown error", {"/Simulate:update", "/Silent", "/SimulateError:disk"}, kExited, -1, 0, "", "", fullUpdate,
         concat(queryDownloadUnpack(), {5000}), counting(1, 100)},
        // A handed-off run asks no query time and no choices.
        {"handoff", {"/Simulate:update", "/Handoff"}, kExited, -1, 0, "", "", fullUpdate,
         concat(concat(repeated(300, 100), repeated(300, 100)), {5000}), counting(1, 100)},
        {"elevated update", {"/Simulate:update", "/Elevated"}, kExited, -1, 0, "", "",
         {S::kReadyToStart, S::kCopyUpdateData, S::kRegisterClientInstall, S::kInstallDependencies, S::kCompleted},
         {4000, 1000, 2000}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const SimRun run = machine.run(row.arguments);
        EXPECT_EQ(run.exitCode, row.exitCode);
        EXPECT_EQ(run.states, row.states);
        EXPECT_EQ(run.delays, row.delays);
        EXPECT_EQ(run.downloadProgress, row.download);
        if (row.errorType < 0) {
            EXPECT_TRUE(run.errors.empty());
        } else {
            ASSERT_EQ(run.errors.size(), 1u);
            EXPECT_EQ(run.errors[0].type, row.errorType);
            EXPECT_EQ(run.errors[0].retryable, row.retryable);
            EXPECT_EQ(run.errors[0].text, QString::fromLatin1(row.text));
            EXPECT_EQ(lastMessage(run.errors[0]), QString::fromLatin1(row.message));
        }
        // Silent and elevated copies never wait for the page; only the first copy "launches".
        EXPECT_TRUE(run.offers.empty());
        const bool elevated = row.arguments[1] == "/Elevated";
        EXPECT_EQ(run.logged("Install arguments not required."), !elevated && row.states.size() > 7);
        EXPECT_EQ(run.logged("Launching Velmar."), row.exitCode == kExited && !elevated);
        EXPECT_EQ(run.logged("Thin Setup Complete."), row.exitCode == kExited);
        const bool handoff = row.arguments[1] == "/Handoff";
        EXPECT_EQ(run.logged("Running from handoff.  Skipping update server query."), handoff);
        // Busy on each type determination and the elevated instance; a hand-off also at the start.
        if (row.exitCode == kExited && !elevated)
            EXPECT_EQ(run.busy, handoff ? 4 : 3);
    }
}

// After an injected error the page's retry runs the whole flow again; the failed step then
// succeeds, a repeated download starting again at 1 %.
TEST(Simulator, RetryAfterAnInjectedError)
{
    Machine machine;
    {
        SCOPED_TRACE("download");
        const SimRun run = machine.run({"/Simulate:install", "/SimulateError:download"}, Page::kAccept, true);
        EXPECT_EQ(run.exitCode, kExited);
        ASSERT_EQ(run.errors.size(), 1u);
        EXPECT_EQ(run.errors[0].type, ThinSetupError::kDownloadError);
        EXPECT_EQ(run.downloadProgress, concat(counting(1, 50), counting(1, 100)));
        EXPECT_EQ(run.unpackProgress, counting(1, 100));
        // The choices were given once; the second pass needs none.
        EXPECT_EQ(run.offers.size(), 1u);
        EXPECT_TRUE(run.logged("User retry."));
        EXPECT_TRUE(run.logged("Install arguments not required."));
        EXPECT_TRUE(run.logged("Launching Velmar."));
    }
    {
        // The first copy that fails its copy goes there straight from the staged data, without
        // an elevated instance.
        SCOPED_TRACE("delete");
        const SimRun run = machine.run({"/Simulate:update", "/SimulateError:delete"}, Page::kAccept, true);
        EXPECT_EQ(run.exitCode, kExited);
        ASSERT_EQ(run.errors.size(), 1u);
        EXPECT_EQ(run.errors[0].type, ThinSetupError::kFileDeleteError);
        EXPECT_EQ(run.errors[0].text, QStringLiteral("notepad++"));
        const auto error = std::find(run.states.begin(), run.states.end(), S::kError);
        ASSERT_GE(error - run.states.begin(), 3);
        EXPECT_EQ(std::vector<int>(error - 3, error),
                  (std::vector<int> {S::kUnpackUpdateContent, S::kDetermineUpdateType, S::kCopyUpdateData}));
        // The second pass finds the data staged and copies it.
        EXPECT_EQ(std::vector<int>(run.states.end() - 5, run.states.end()),
                  (std::vector<int> {S::kDetermineUpdateType, S::kCopyUpdateData, S::kRegisterClientInstall,
                                     S::kInstallDependencies, S::kCompleted}));
        EXPECT_EQ(std::count(run.states.begin(), run.states.end(), S::kError), 1);
        EXPECT_EQ(std::count(run.states.begin(), run.states.end(), S::kLaunchAndWaitForElevatedInstance), 0);
        EXPECT_EQ(std::count(run.states.begin(), run.states.end(), S::kCopyUpdateData), 2);
    }
}

// The first copy's page: what it is offered, a changed beta opt-in that queries again, and a
// declined update that cancels.
TEST(Simulator, InstallPage)
{
    Machine machine;
    {
        SCOPED_TRACE("install, beta changed");
        const SimRun run = machine.run({"/Simulate:install", "/EulaLocale:de_DE"}, Page::kFlipBetaOnce);
        EXPECT_EQ(run.exitCode, kExited);
        // The answer counts as given: the second pass does not ask again.
        ASSERT_EQ(run.offers.size(), 1u);
        const ThinSetupInstallArgumentsWaitInfo& offer = run.offers[0];
        EXPECT_EQ(offer.valid, 0);
        EXPECT_EQ(offer.version, QStringLiteral("10.0.1.9999"));
        EXPECT_TRUE(offer.install);
        EXPECT_TRUE(offer.eulaAcceptanceRequired);
        EXPECT_EQ(offer.eulaPath, QStringLiteral(":/Resources/eula/de_DE.html"));
        QFile licence(offer.eulaPath);
        ASSERT_TRUE(licence.open(QIODevice::ReadOnly)) << "the setup carries the licence it names";
        EXPECT_TRUE(licence.readAll().contains("<html lang=\"de\">"));
        EXPECT_TRUE(offer.eulaText1.isEmpty() && offer.eulaText3.isEmpty());
        EXPECT_EQ(offer.eulaVersion, 0);
        const ThinSetupInstallArguments& defaults = offer.defaultArguments;
        EXPECT_FALSE(defaults.installFolder.isEmpty());
        EXPECT_TRUE(defaults.language.isEmpty());
        EXPECT_TRUE(defaults.desktopShortcut && defaults.startMenuShortcut && defaults.autostart);
        EXPECT_TRUE(defaults.keepGamesUpToDate && defaults.keepClientUpToDate);
        EXPECT_FALSE(defaults.telemetryOptOut || defaults.betaOptIn);
        // The changed opt-in goes back to the query; the same choices go on.
        const std::vector<int> firstPass(run.states.begin() + 6, run.states.begin() + 9);
        EXPECT_EQ(firstPass, (std::vector<int> {S::kWaitingForInstallArguments, S::kQueryUpdateServer,
                                                S::kDetermineUpdateAvailability}));
        EXPECT_EQ(std::count(run.states.begin(), run.states.end(), S::kQueryUpdateServer), 2);
        EXPECT_TRUE(run.logged("Install arguments not required."));
        // Busy for the changed opt-in, each type determination (two) and the elevated instance.
        EXPECT_EQ(run.busy, 4);
        // Each answer stores the accepted licence version, that of the page's locale.
        EXPECT_EQ(static_cast<int>(Velmar::Services::readSetting(Velmar::Services::SETTING_ACCEPTEDEULAVERSION)), 6);
        EXPECT_TRUE(run.logged("Received install arguments."));
    }
    {
        SCOPED_TRACE("update declined");
        const SimRun run = machine.run({"/Simulate:update", "/Beta"}, Page::kDeclineUpdate);
        EXPECT_EQ(run.exitCode, kExited);
        ASSERT_EQ(run.offers.size(), 1u);
        EXPECT_FALSE(run.offers[0].install);
        EXPECT_TRUE(run.offers[0].defaultArguments.betaOptIn);
        EXPECT_EQ(run.states.back(), S::kCanceling);
        EXPECT_TRUE(run.logged("User declined update."));
        EXPECT_TRUE(run.logged("Thin Setup canceled."));
    }
}

// /WaitForSystemIdle goes through the idle watcher; a user away for long lets the run go on. The
// watcher also waits while a process named like the client runs anywhere on the machine: the
// program's locks keep the tests that run one away meanwhile.
TEST(Simulator, WaitForSystemIdle)
{
    Machine machine;
    constexpr oslayer::DWORD kNow = 10000000;
    oslayer::SetTickCountForTesting(kNow);
    oslayer::SetLastInputTickForTesting(true, kNow - 400000);
    const SimRun run = machine.run({"/Simulate:update", "/Silent", "/WaitForSystemIdle"});
    oslayer::SetLastInputTickForTesting(false, 0);
    oslayer::ResetTickCountForTesting();
    EXPECT_EQ(run.exitCode, kExited) << run.logText();
    EXPECT_TRUE(run.logged("System idle detected, proceeding."));
    ASSERT_GE(run.states.size(), 3u);
    EXPECT_EQ(run.states[1], S::kWaitForSystemIdle);
    EXPECT_EQ(run.states[2], S::kCreateTempDirectories);
    EXPECT_EQ(run.states.back(), S::kCompleted);
}

TEST(Simulator, InCanadaTheOfferKeepsNothingUpToDate)
{
    if (!VelmarTest::inFreshProcess()) {
        std::string output;
        EXPECT_EQ(VelmarTest::runCurrentTestInFreshProcess(&output, "LC_ALL=en_CA.UTF-8"), 0) << output;
        return;
    }
    ASSERT_EQ(QLocale::system().country(), QLocale::Canada);
    Machine machine;
    const SimRun run = machine.run({"/Simulate:install"});
    ASSERT_EQ(run.offers.size(), 1u);
    const ThinSetupInstallArguments& defaults = run.offers[0].defaultArguments;
    EXPECT_FALSE(defaults.keepGamesUpToDate);
    EXPECT_FALSE(defaults.keepClientUpToDate);
    EXPECT_TRUE(defaults.desktopShortcut);
}

// Every licence locale the setup can name has its built-in licence, in that locale's language, and
// the setup carries no other: the names are those that any language and country give.
TEST(SimulatorLicences, EveryLicenceLocaleHasItsBuiltInText)
{
    const char* const languages[] = {"da", "de", "en", "es", "fi", "fr", "it", "ja", "ko", "nb", "nl", "nn",
                                     "pl", "pt", "ru", "sv", "th", "zh", "xx"};
    const char* const countries[] = {"at", "be", "cy", "cz", "dk", "ee", "fi", "gr", "hu", "ie", "it", "lv",
                                     "lt", "lu", "mt", "nl", "pl", "pt", "ro", "sk", "si", "es", "se", "gb",
                                     "de", "fr", "tw", "us", "jp", "br", "xx"};
    QStringList locales;
    for (const char* language : languages)
        for (const char* country : countries) {
            const QString locale = Velmar::Services::PlatformService::getEulaLocale(
                QStringLiteral("%1_%2").arg(QLatin1String(language), QString::fromLatin1(country).toUpper()));
            if (!locales.contains(locale))
                locales << locale;
        }
    locales.sort();
    ASSERT_EQ(locales.size(), 23) << locales.join(' ').toStdString();
    QStringList carried = QDir(QStringLiteral(":/Resources/eula")).entryList({QStringLiteral("*.html")}, QDir::Files);
    carried.replaceInStrings(QStringLiteral(".html"), QString());
    carried.sort();
    EXPECT_EQ(carried, locales);
    for (const QString& locale : locales) {
        SCOPED_TRACE(locale.toStdString());
        QFile licence(QStringLiteral(":/Resources/eula/%1.html").arg(locale));
        ASSERT_TRUE(licence.open(QIODevice::ReadOnly));
        const QByteArray text = licence.readAll();
        const QString language = locale == QLatin1String("no_NO")   ? QStringLiteral("nb")
                                 : locale == QLatin1String("zh_TW") ? QStringLiteral("zh-Hant")
                                                                    : locale.left(2);
        EXPECT_TRUE(text.startsWith("<!DOCTYPE html>\n<html lang=\"" + language.toLatin1() + "\">"));
        EXPECT_TRUE(text.contains("<meta charset=\"utf-8\">"));
        EXPECT_TRUE(text.contains("Velmar"));
    }
}
