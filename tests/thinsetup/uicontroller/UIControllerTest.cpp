// The installer page's state machine on its own thread, as the setup runs it: a double of the
// install flow emits the flow's signals through the application's queued connections, the page's
// actions call the operations from this (the main) thread, and every stateChanged is recorded here.

#include "ThinSetup/util/ThinSetupUIController.h"

#include "SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <QState>
#include <QThread>
#include <QtTest/QTest>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace Velmar::ThinSetup;
using S = ThinSetupUIControllerState;

namespace {

// What the controller's thread hands over, recorded on that thread under a lock of ours, so that
// the hand-over is not left to Qt's event queue, which ThreadSanitizer cannot see.
template <typename T>
class Recorded {
public:
    void push_back(const T& value)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mValues.push_back(value);
    }
    std::vector<T> values() const
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mValues;
    }
    size_t size() const { return values().size(); }
    bool empty() const { return values().empty(); }
    T back() const { return values().back(); }
    T operator[](size_t i) const { return values()[i]; }
    void clear()
    {
        std::lock_guard<std::mutex> guard(mLock);
        mValues.clear();
    }
    bool operator==(const std::vector<T>& other) const { return values() == other; }

private:
    mutable std::mutex mLock;
    std::vector<T> mValues;
};

// The flow's side of the wiring: the signals the UI controller listens to and the inputs it gives.
class FlowDouble : public QObject {
    Q_OBJECT
public:
    Recorded<ThinSetupUpdateArguments> updates;
    Recorded<ThinSetupInstallArguments> installs;

signals:
    void brandingConfigurationFound(Velmar::ThinSetup::ThinSetupConfig config);
    void waitingForInstallArguments(Velmar::ThinSetup::ThinSetupInstallArgumentsWaitInfo info);
    void installProgressUpdated(Velmar::ThinSetup::ThinSetupInstallationProgress progress);
    void ThinSetupController_error(Velmar::ThinSetup::ThinSetupError error);
    void retryThinSetup();

public slots:
    void provideInputUpdateArguments(Velmar::ThinSetup::ThinSetupUpdateArguments arguments) { updates.push_back(arguments); }
    void provideInputInstallArguments(Velmar::ThinSetup::ThinSetupInstallArguments arguments) { installs.push_back(arguments); }
};

// A view controller that records the dialogs it is asked for.
class ViewDouble : public QObject {
    Q_OBJECT
public:
    std::vector<QString> folderStarts;
    int prints = 0;

signals:
    void chooseFolderFinished(QString folder);

public:
    Q_INVOKABLE void showChooseFolderDialog(QString start) { folderStarts.push_back(start); }
    Q_INVOKABLE void showPrintEulaDialog() { ++prints; }
};

// Qt's posted-event queue hands values from this thread to the controller's by means that
// ThreadSanitizer cannot see. Every post of this test to that thread is made under this lock, and
// that thread takes it before each event it delivers, which orders the two for the checker.
std::mutex& postLock()
{
    static std::mutex lock;
    return lock;
}

std::thread::id mainThread;

bool takePostLock(void**)
{
    if (std::this_thread::get_id() != mainThread)
        std::lock_guard<std::mutex> guard(postLock());
    return false;
}

template <typename F>
void posted(F&& post)
{
    std::lock_guard<std::mutex> guard(postLock());
    post();
}

class UIControllerTest : public ::testing::Test {
protected:
    // The controller is made, moved and connected before its thread starts, and deleted after the
    // thread ends: the thread's start and end order these steps for every checker, Qt's own
    // hand-overs being invisible to ThreadSanitizer.
    void SetUp() override
    {
        mainThread = std::this_thread::get_id();
        QInternal::registerCallback(QInternal::EventNotifyCallback, takePostLock);
        controller = new ThinSetupUIController(&view, nullptr, nullptr);
        controller->moveToThread(&thread);
        using UI = ThinSetupUIController;
        const auto queued = Qt::QueuedConnection;
        QObject::connect(&flow, &FlowDouble::brandingConfigurationFound, controller, &UI::onReceivedBrandingConfiguration, queued);
        QObject::connect(&flow, &FlowDouble::waitingForInstallArguments, controller, &UI::onRequestInstallArguments, queued);
        QObject::connect(&flow, &FlowDouble::installProgressUpdated, controller, &UI::onReceivedInstallationProgress, queued);
        QObject::connect(&flow, &FlowDouble::ThinSetupController_error, controller, &UI::ThinSetupUIController_error, queued);
        QObject::connect(&flow, &FlowDouble::retryThinSetup, controller, &UI::retryThinSetup, queued);
        const auto direct = Qt::DirectConnection;
        QObject::connect(controller, &UI::inputAvailableForUpdateArguments, &flow, &FlowDouble::provideInputUpdateArguments, direct);
        QObject::connect(controller, &UI::inputAvailableForInstallArguments, &flow, &FlowDouble::provideInputInstallArguments, direct);
        QObject::connect(controller, &UI::stateChanged, &flow, [this](S state) { states.push_back(state.get()); }, direct);
        thread.start();
    }

    void TearDown() override
    {
        thread.quit();
        thread.wait();
        delete controller;
        QInternal::unregisterCallback(QInternal::EventNotifyCallback, takePostLock);
    }

    // Everything posted so far has run on the controller's thread and its signals have arrived here.
    void settle()
    {
        for (int round = 0; round < 2; ++round) {
            std::atomic<bool> done { false };
            posted([&] { QMetaObject::invokeMethod(controller, [&done] { done = true; }, Qt::QueuedConnection); });
            static_cast<void>(QTest::qWaitFor([&done] { return done.load(); }, 10000));
            QCoreApplication::processEvents();
        }
    }

    void start()
    {
        posted([&] { QMetaObject::invokeMethod(controller, "startThinSetupUIController", Qt::QueuedConnection); });
        ASSERT_TRUE(QTest::qWaitFor([this] { return states.size() == 2; }, 10000));
        settle();
    }

    S::value current() const { return controller->currentState().get(); }

    static ThinSetupInstallArgumentsWaitInfo waitInfo(bool fresh, bool licence = false)
    {
        ThinSetupInstallArgumentsWaitInfo info;
        info.install = fresh;
        info.eulaAcceptanceRequired = licence;
        info.defaultArguments.installFolder = QStringLiteral("/opt/Games/Velmar");
        info.defaultArguments.language = QStringLiteral("second");
        return info;
    }

    void progress(int state)
    {
        ThinSetupInstallationProgress value;
        value.state = state;
        value.value = 40.0f;
        posted([&] { emit flow.installProgressUpdated(value); });
        settle();
    }

    void error(ThinSetupError::value type, int code)
    {
        ThinSetupError value(type);
        value.code = code;
        posted([&] { emit flow.ThinSetupController_error(value); });
        settle();
    }

    // From the starting screen to the given state along the flow's own paths.
    void reach(S::value state)
    {
        switch (state) {
        case S::kDisplayStartingScreen: break;
        case S::kDisplaySplashScreen: posted([&] { emit flow.waitingForInstallArguments(waitInfo(true)); }); break;
        case S::kDisplayInstallationOptions:
            reach(S::kDisplaySplashScreen);
            posted([&] { emit controller->showInstallationOptions(); });
            break;
        case S::kDisplayUpdateOptions: posted([&] { emit flow.waitingForInstallArguments(waitInfo(false)); }); break;
        case S::kDisplayUpdateEula:
            posted([&] { emit flow.waitingForInstallArguments(waitInfo(false, true)); });
            settle();
            posted([&] { controller->updateOnce(); });
            break;
        case S::kDisplayInstallationBusy: progress(0); break;
        case S::kDisplayInstallationProgress: progress(1); break;
        case S::kDisplayInstallationComplete: progress(3); break;
        case S::kDisplayCancellationWarning: posted([&] { emit controller->displayCancellationWarning(); }); break;
        case S::kCompleted: posted([&] { emit controller->finishThinSetupUI(); }); break;
        case S::kError: error(ThinSetupError::kDownloadError, 1); break;
        default: FAIL() << "no path to " << int(state);
        }
        settle();
        ASSERT_EQ(current(), state);
    }

    FlowDouble flow;
    ViewDouble view;
    QThread thread;
    ThinSetupUIController* controller = nullptr;
    Recorded<S::value> states;
};

TEST_F(UIControllerTest, StartsThroughReadyToStartUnloggedAndBuildsItsStatesOnce)
{
    SettingsTest::StatementRecorder log;
    start();
    EXPECT_EQ(states, (std::vector<S::value> { S::kReadyToStart, S::kDisplayStartingScreen }));
    int transitions = 0;
    for (const auto& statement : log.statements)
        transitions += statement.second.startsWith("Transitioning from ThinSetup UI controller state ");
    EXPECT_EQ(transitions, 1);
    const int children = controller->findChildren<QState*>().size();
    EXPECT_EQ(children, 13);
    posted([&] { QMetaObject::invokeMethod(controller, "startThinSetupUIController", Qt::QueuedConnection); });
    settle();
    EXPECT_EQ(controller->findChildren<QState*>().size(), children);
    EXPECT_EQ(states.size(), 2u);
    EXPECT_EQ(current(), S::kDisplayStartingScreen);
}

TEST_F(UIControllerTest, FreshWaitInfoLeadsToSplashOtherwiseToUpdateOptions)
{
    start();
    posted([&] { emit flow.waitingForInstallArguments(waitInfo(true)); });
    settle();
    EXPECT_EQ(states.back(), S::kDisplaySplashScreen);
    EXPECT_EQ(controller->pageData().selectedFolder, QStringLiteral("/opt/Games/Velmar"));
    TearDown();
    states.clear();
    SetUp();
    start();
    posted([&] { emit flow.waitingForInstallArguments(waitInfo(false)); });
    settle();
    EXPECT_EQ(states.back(), S::kDisplayUpdateOptions);
}

struct Row {
    S::value from;
    void (ThinSetupUIController::*signal)();
    S::value to; // the from state itself where the signal has no transition
};

using C = ThinSetupUIController;
const Row kRows[] = {
    { S::kDisplayStartingScreen, &C::showSplashScreen, S::kDisplaySplashScreen },
    { S::kDisplayStartingScreen, &C::showInstallationOptions, S::kDisplayInstallationOptions },
    { S::kDisplayStartingScreen, &C::showUpdateOptions, S::kDisplayUpdateOptions },
    { S::kDisplayStartingScreen, &C::showInstallationBusy, S::kDisplayInstallationBusy },
    { S::kDisplayStartingScreen, &C::showInstallationProgress, S::kDisplayInstallationProgress },
    { S::kDisplayStartingScreen, &C::showInstallationComplete, S::kDisplayInstallationComplete },
    { S::kDisplayStartingScreen, &C::finishThinSetupUI, S::kCompleted },
    { S::kDisplayStartingScreen, &C::showUpdateEula, S::kDisplayStartingScreen },
    { S::kDisplayUpdateOptions, &C::showUpdateEula, S::kDisplayUpdateEula },
    { S::kDisplayUpdateOptions, &C::showInstallationBusy, S::kDisplayInstallationBusy },
    { S::kDisplayUpdateOptions, &C::showInstallationProgress, S::kDisplayInstallationProgress },
    { S::kDisplayUpdateOptions, &C::showInstallationComplete, S::kDisplayInstallationComplete },
    { S::kDisplayUpdateOptions, &C::finishThinSetupUI, S::kCompleted },
    { S::kDisplayUpdateOptions, &C::showSplashScreen, S::kDisplayUpdateOptions },
    { S::kDisplayUpdateEula, &C::showUpdateOptions, S::kDisplayUpdateOptions },
    { S::kDisplayUpdateEula, &C::showInstallationBusy, S::kDisplayInstallationBusy },
    { S::kDisplayUpdateEula, &C::showInstallationProgress, S::kDisplayInstallationProgress },
    { S::kDisplayUpdateEula, &C::showInstallationComplete, S::kDisplayInstallationComplete },
    { S::kDisplayUpdateEula, &C::finishThinSetupUI, S::kCompleted },
    { S::kDisplaySplashScreen, &C::showInstallationOptions, S::kDisplayInstallationOptions },
    { S::kDisplaySplashScreen, &C::showInstallationBusy, S::kDisplayInstallationBusy },
    { S::kDisplaySplashScreen, &C::showInstallationProgress, S::kDisplayInstallationProgress },
    { S::kDisplaySplashScreen, &C::showInstallationComplete, S::kDisplayInstallationComplete },
    { S::kDisplaySplashScreen, &C::finishThinSetupUI, S::kCompleted },
    { S::kDisplaySplashScreen, &C::showUpdateOptions, S::kDisplaySplashScreen },
    { S::kDisplayInstallationOptions, &C::showInstallationBusy, S::kDisplayInstallationBusy },
    { S::kDisplayInstallationOptions, &C::showInstallationProgress, S::kDisplayInstallationProgress },
    { S::kDisplayInstallationOptions, &C::showInstallationComplete, S::kDisplayInstallationComplete },
    { S::kDisplayInstallationOptions, &C::finishThinSetupUI, S::kCompleted },
    { S::kDisplayInstallationOptions, &C::showSplashScreen, S::kDisplayInstallationOptions },
    { S::kDisplayInstallationBusy, &C::showInstallationProgress, S::kDisplayInstallationProgress },
    { S::kDisplayInstallationBusy, &C::showInstallationComplete, S::kDisplayInstallationComplete },
    { S::kDisplayInstallationBusy, &C::finishThinSetupUI, S::kCompleted },
    { S::kDisplayInstallationBusy, &C::showInstallationOptions, S::kDisplayInstallationBusy },
    { S::kDisplayInstallationProgress, &C::showInstallationBusy, S::kDisplayInstallationBusy },
    { S::kDisplayInstallationProgress, &C::showInstallationComplete, S::kDisplayInstallationComplete },
    { S::kDisplayInstallationProgress, &C::finishThinSetupUI, S::kCompleted },
    { S::kDisplayInstallationComplete, &C::finishThinSetupUI, S::kCompleted },
    { S::kDisplayInstallationComplete, &C::showInstallationBusy, S::kDisplayInstallationComplete },
    { S::kDisplayCancellationWarning, &C::cancelThinSetup, S::kCompleted },
    { S::kDisplayCancellationWarning, &C::showInstallationOptions, S::kDisplayCancellationWarning },
    { S::kCompleted, &C::showSplashScreen, S::kCompleted },
    { S::kCompleted, &C::displayCancellationWarning, S::kDisplayCancellationWarning },
    { S::kError, &C::displayCancellationWarning, S::kDisplayCancellationWarning },
    { S::kDisplayInstallationProgress, &C::displayCancellationWarning, S::kDisplayCancellationWarning },
    { S::kError, &C::showInstallationOptions, S::kError },
};

// Each row on a fresh controller: from its state, the signal leads to the row's target, or leaves
// the machine where it is and announces nothing.
TEST_F(UIControllerTest, TransitionTable)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(::testing::Message() << "from " << int(row.from) << " to " << int(row.to));
        TearDown();
        states.clear();
        SetUp();
        start();
        reach(row.from);
        const size_t before = states.size();
        posted([&] { emit (controller->*row.signal)(); });
        settle();
        EXPECT_EQ(current(), row.to);
        if (row.to == row.from)
            EXPECT_EQ(states.size(), before) << "no stateChanged without a change of page";
        else
            EXPECT_EQ(states.back(), row.to);
    }
}

// Retry leaves the error page and the warning through kReadyToStart to the starting screen.
TEST_F(UIControllerTest, RetryPassesThroughReadyToStart)
{
    start();
    for (S::value from : { S::kError, S::kDisplayCancellationWarning }) {
        reach(from);
        states.clear();
        posted([&] { emit flow.retryThinSetup(); });
        settle();
        EXPECT_EQ(states, (std::vector<S::value> { S::kReadyToStart, S::kDisplayStartingScreen }));
    }
}

TEST_F(UIControllerTest, ProgressOnTheBusyPageAnnouncesTheBusyPageThenTheProgressPage)
{
    start();
    reach(S::kDisplayInstallationBusy);
    states.clear();
    progress(1);
    EXPECT_EQ(states, (std::vector<S::value> { S::kDisplayInstallationBusy, S::kDisplayInstallationProgress }));
    states.clear();
    progress(2);
    progress(7);
    EXPECT_EQ(states, (std::vector<S::value> { S::kDisplayInstallationProgress, S::kDisplayInstallationProgress }));
    EXPECT_EQ(controller->pageData().progress.state, 7);
}

TEST_F(UIControllerTest, ErrorsShowTheErrorPageOnceAndAreDroppedWhereNoPageShowsThem)
{
    start();
    reach(S::kDisplayInstallationOptions);
    SettingsTest::StatementRecorder log;
    states.clear();
    error(ThinSetupError::kDownloadError, 11);
    EXPECT_EQ(states, (std::vector<S::value> { S::kError }));
    EXPECT_EQ(controller->pageData().lastError.type, int(ThinSetupError::kDownloadError));
    EXPECT_EQ(controller->pageData().lastError.code, 11);
    bool logged = false;
    for (const auto& statement : log.statements)
        logged = logged || statement.second.startsWith("ThinSetupUIController transitioning to error state: ThinSetup Error: kDownloadError");
    EXPECT_TRUE(logged);

    // A second error before a retry is neither stored nor shown, nor is one in kCompleted.
    error(ThinSetupError::kFileWriteError, 12);
    EXPECT_EQ(states.size(), 1u);
    EXPECT_EQ(controller->pageData().lastError.code, 11);
    posted([&] { emit flow.retryThinSetup(); });
    settle();
    reach(S::kCompleted);
    states.clear();
    error(ThinSetupError::kFileWriteError, 13);
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(current(), S::kCompleted);
    EXPECT_EQ(controller->pageData().lastError.code, 11);

    // The warning re-entered announces nothing.
    reach(S::kDisplayCancellationWarning);
    states.clear();
    posted([&] { emit controller->displayCancellationWarning(); });
    settle();
    EXPECT_TRUE(states.empty());

    // handleError stores the error and asks for the error page itself.
    posted([&] {
        QMetaObject::invokeMethod(controller, "handleError", Qt::QueuedConnection,
                                  Q_ARG(Velmar::ThinSetup::ThinSetupError, ThinSetupError(ThinSetupError::kUserCancel)));
    });
    settle();
    EXPECT_EQ(controller->pageData().lastError.type, int(ThinSetupError::kUserCancel));
}

// The picker's answer: the product folder appended unless chosen, a root gives root + "Velmar",
// and a cancel keeps the folder and only re-enables the button.
TEST_F(UIControllerTest, ChosenFolderTable)
{
    start();
    reach(S::kDisplayInstallationOptions);
    const QString sep = QDir::separator();
    const QString root = QDir::toNativeSeparators(QDir::rootPath());
    const std::pair<QString, QString> cases[] = {
        { "/srv/Games", QDir::toNativeSeparators("/srv/Games") + sep + "Velmar" },
        { "/srv/Games/", QDir::toNativeSeparators("/srv/Games") + sep + "Velmar" },
        { "/srv/VELMAR", QDir::toNativeSeparators("/srv/VELMAR") },
        { "/srv/velmar/", QDir::toNativeSeparators("/srv/velmar") },
        { "/srv/Velmar2", QDir::toNativeSeparators("/srv/Velmar2") + sep + "Velmar" },
        { "/", root + "Velmar" },
        { "", root + "Velmar" },
    };
    for (const auto& row : cases) {
        const size_t before = states.size();
        posted([&] { controller->chooseFolder(); });
        EXPECT_FALSE(controller->pageData().selectFolderEnabled);
        settle();
        ASSERT_FALSE(view.folderStarts.empty());
        posted([&] { emit view.chooseFolderFinished(row.first); });
        settle();
        const ThinSetupUIPageData data = controller->pageData();
        EXPECT_EQ(data.selectedFolder, row.second) << qPrintable(row.first);
        EXPECT_TRUE(data.selectFolderEnabled);
        EXPECT_TRUE(data.installEnabled);
        // One refresh when the picker opens, one when it closes, both of the same page.
        ASSERT_EQ(states.size(), before + 2);
        EXPECT_EQ(states.back(), S::kDisplayInstallationOptions);
    }
    // The picker starts in the parent of the selected folder.
    EXPECT_EQ(view.folderStarts.front(), QStringLiteral("/opt/Games"));
    EXPECT_EQ(view.folderStarts[1], QDir::toNativeSeparators("/srv/Games"));
}

TEST_F(UIControllerTest, UpdateChoicesAndTheLicence)
{
    start();
    reach(S::kDisplayUpdateEula); // update once with the licence flag
    posted([&] { controller->acceptUpdateEula(); });
    settle();
    ASSERT_EQ(flow.updates.size(), 1u);
    EXPECT_TRUE(flow.updates[0].acceptUpdate);
    EXPECT_FALSE(flow.updates[0].autoUpdate);

    posted([&] { emit controller->showUpdateOptions(); }); // "decline" goes back to the choices
    settle();
    posted([&] { controller->updateAutomatically(); });
    settle();
    EXPECT_EQ(current(), S::kDisplayUpdateEula);
    posted([&] { controller->acceptUpdateEula(); });
    posted([&] { controller->refuseUpdate(); });
    settle();
    ASSERT_EQ(flow.updates.size(), 3u);
    EXPECT_TRUE(flow.updates[1].acceptUpdate && flow.updates[1].autoUpdate);
    EXPECT_FALSE(flow.updates[2].acceptUpdate || flow.updates[2].autoUpdate);

    // Without the licence flag the choice goes to the flow at once.
    posted([&] { emit flow.waitingForInstallArguments(waitInfo(false, false)); });
    settle();
    posted([&] { controller->updateAutomatically(); });
    posted([&] { controller->updateOnce(); });
    settle();
    ASSERT_EQ(flow.updates.size(), 5u);
    EXPECT_TRUE(flow.updates[3].acceptUpdate && flow.updates[3].autoUpdate);
    EXPECT_TRUE(flow.updates[4].acceptUpdate && !flow.updates[4].autoUpdate);

    posted([&] { controller->printEula(); });
    settle();
    EXPECT_EQ(view.prints, 1);
}

TEST_F(UIControllerTest, InstallSendsTheSelectedFolderTheSecondTextAndTheFlagsInOrder)
{
    start();
    reach(S::kDisplayInstallationOptions);
    posted([&] { controller->install(true, false, true, false, true, false, true); });
    settle();
    ASSERT_EQ(flow.installs.size(), 1u);
    const ThinSetupInstallArguments& sent = flow.installs[0];
    EXPECT_EQ(sent.installFolder, QStringLiteral("/opt/Games/Velmar"));
    EXPECT_EQ(sent.language, QStringLiteral("second"));
    const std::vector<bool> flags = { sent.desktopShortcut, sent.startMenuShortcut, sent.autostart, sent.keepGamesUpToDate,
                                      sent.keepClientUpToDate, sent.telemetryOptOut, sent.betaOptIn };
    EXPECT_EQ(flags, (std::vector<bool> { true, false, true, false, true, false, true }));
}

// The flow's thread and the page's thread write the page data while the message builders copy it.
TEST_F(UIControllerTest, PageDataIsWrittenOnTwoThreadsAndCopiedOnAThird)
{
    start();
    reach(S::kDisplayInstallationOptions);
    std::atomic<bool> done { false };
    std::atomic<long> copied { 0 };
    std::thread reader([&] {
        while (!done.load())
            copied += controller->pageData().selectedFolder.size();
    });
    for (int round = 0; round < 200; ++round) {
        posted([&] { controller->chooseFolder(); });
        posted([&] { controller->updateOnce(); });
        posted([&] { emit view.chooseFolderFinished(QStringLiteral("/srv/round%1").arg(round)); });
        ThinSetupInstallationProgress value;
        value.state = 9;
        value.value = float(round);
        posted([&] { emit flow.installProgressUpdated(value); });
    }
    settle();
    done = true;
    reader.join();
    const ThinSetupUIPageData data = controller->pageData();
    EXPECT_EQ(data.selectedFolder, QDir::toNativeSeparators("/srv/round199") + QDir::separator() + "Velmar");
    EXPECT_FLOAT_EQ(data.progress.value, 199.0f);
    EXPECT_TRUE(data.selectFolderEnabled);
}

} // namespace

#include "UIControllerTest.moc"
