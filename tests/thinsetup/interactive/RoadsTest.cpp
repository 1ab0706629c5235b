// The interactive roads besides the fresh install, as a person takes them: an installed client
// offered an update (refused, then taken once with the new licence), the window closed while the
// package downloads, and a package the platform does not have yet. Each page reached is saved as
// test-out/<locale>/<pageId>.png in the build tree.

#include "InteractiveSupport.h"

#include <algorithm>
#include <iterator>

using namespace EndToEndTest;
using namespace InteractiveTest;

namespace {

bool hasArgument(const RecorderRun& run, const std::string& prefix)
{
    return std::any_of(run.args.begin(), run.args.end(),
                       [&](const std::string& argument) { return argument.rfind(prefix, 0) == 0; });
}

const QString kEnglish = QStringLiteral("en_US");
// The last runtime installer an update runs, held where a case must reach a copy's page in time.
constexpr const char* kHeldHelper = "VelmarWebHelperService.exe";

class InteractiveRoads : public Interactive {
protected:
    // Waits for `pageId` and saves its picture.
    void see(const QString& pageId)
    {
        ASSERT_TRUE(page.waitForPage(pageId)) << pageId.toStdString() << " not shown, but "
                                              << page.shownPages().toStdString() << "\n"
                                              << report();
        page.screenshot(kEnglish, pageId);
    }

    void TearDown() override
    {
        // A copy that the setup handed off to is not in the first copy's process group.
        if (machine)
            machine->killRuns();
        Interactive::TearDown();
    }

    // The setup that the first copy handed off to, once it runs: the user's own copy of the staged
    // one, in the user's hand-off folder, which no other account can change.
    pid_t handedOffSetup(int timeoutMs)
    {
        const std::string handoffCopy =
            machine->at("C/Users/" + machine->user() + "/AppData/Local/Velmar/Handoff/VelmarThinSetupInternal.exe");
        pid_t found = -1;
        waitFor(
            [&] {
                for (const pid_t pid : machine->runProcesses()) {
                    const std::string proc = "/proc/" + std::to_string(pid);
                    char exe[4096];
                    const ssize_t n = ::readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
                    struct stat st {};
                    if (n > 0 && std::string(exe, static_cast<size_t>(n)) == handoffCopy
                        && ::stat(proc.c_str(), &st) == 0 && st.st_uid == machine->uid())
                        found = pid;
                }
                return found > 0;
            },
            timeoutMs);
        return found;
    }

    // Whether the process `pid` (not a child of the test) has ended.
    static bool ended(pid_t pid)
    {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string id, name, state;
        stat >> id >> name >> state;
        return state.empty() || state == "Z";
    }

    // The setup's visible windows.
    std::vector<std::string> visibleWindows()
    {
        std::istringstream ids(output({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(setup)}));
        return std::vector<std::string>(std::istream_iterator<std::string>(ids), std::istream_iterator<std::string>());
    }

    // Chooses `folder` in the folder dialog that "browse" opens, by keys as a person would: the
    // dialog is given the keyboard (there is no window manager to give it), the typed path
    // replaces the name field's text and Return accepts it. The path is typed with a closing
    // separator, so that the name field's completer has nothing to offer: its list, when open,
    // would take the Return. The page then offers the folder with "Velmar" appended.
    void chooseFolderByKeys(const std::string& folder)
    {
        const std::string main = window->id;
        ASSERT_TRUE(window->click(QStringLiteral("browse-folder")));
        std::string dialog;
        ASSERT_TRUE(waitFor(
            [&] {
                for (const std::string& candidate : visibleWindows())
                    if (candidate != main)
                        dialog = candidate;
                return !dialog.empty();
            },
            30000))
            << "no folder dialog";
        const size_t windows = visibleWindows().size();
        ASSERT_EQ(VelmarTest::runProgram({"xdotool", "windowfocus", "--sync", dialog}), 0);
        ASSERT_EQ(VelmarTest::runProgram({"xdotool", "key", "--clearmodifiers", "ctrl+a"}), 0);
        ASSERT_EQ(VelmarTest::runProgram({"xdotool", "type", "--delay", "10", folder + "/"}), 0);
        ASSERT_TRUE(waitFor([&] { return visibleWindows().size() == windows; }, 30000)) << "the completer's list stays open";
        ASSERT_EQ(VelmarTest::runProgram({"xdotool", "key", "Return"}), 0);
        const QString wanted = QString::fromStdString(folder + "/Velmar");
        const auto offered = [&] {
            return page.eval(QStringLiteral("document.getElementById('install-folder').textContent")).toString();
        };
        ASSERT_TRUE(waitFor([&] { return offered() == wanted; }, 30000)) << offered().toStdString();
    }

    // Whether the page's element `id` is displayed.
    bool shown(const char* id)
    {
        return page.eval(QStringLiteral("getComputedStyle(document.getElementById('%1')).display")
                             .arg(QLatin1String(id)))
                   .toString()
               != QLatin1String("none");
    }

    // Closes the window by its title bar while `pageId` shows; the warning takes its place.
    void closeOn(const QString& pageId)
    {
        see(pageId);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(window->clickClose());
        see(QStringLiteral("page-cancellation-warning"));
    }
};

// 3 and 2 on one install of A. The platform then offers B with a licence newer than the one
// accepted, so the update page is shown. 3: "do not update" cancels the run (24) and starts the
// installed client offline; nothing is downloaded. 2: "update this one time" asks for the new
// licence first; accepting it installs B, and the client is started as after an update (no
// /Installed).
TEST_F(InteractiveRoads, AnInstalledClientRefusesTheUpdateThenTakesItOnceWithTheNewLicence)
{
    usePackage();
    ASSERT_TRUE(machine->allowSudo());
    ASSERT_EQ(machine->runWholeSetup({QStringLiteral("/Silent")}), 0) << report();
    ASSERT_EQ(machine->clientRecorder().runs().size(), 1u);
    const std::string versionA = platform.release().version.toStdString();

    VelmarTest::PackageOptions b;
    b.version = VelmarTest::nextVersion(VelmarTest::builtSetupVersion());
    usePackage(b);
    VelmarTest::PlatformRelease release = platform.release();
    release.eulaVersion = QString::number(release.eulaVersion.toInt() + 1);
    platform.setRelease(release);
    startX();

    {
        SCOPED_TRACE("do not update");
        start({});
        ASSERT_TRUE(window->locate()) << report();
        clickOn(QStringLiteral("page-mandatoryupdateoptions"), QStringLiteral("update-refuse"));
        ASSERT_EQ(finish(), 24) << report();
        // The client is started on its own: the setup may end before the client has recorded.
        ASSERT_TRUE(machine->clientRecorder().waitForRuns(2, kPageTimeoutMs)) << report();
        const std::vector<RecorderRun> runs = machine->clientRecorder().runs();
        ASSERT_EQ(runs.size(), 2u) << report();
        EXPECT_EQ(runs[1].uid, machine->uid());
        EXPECT_TRUE(hasArgument(runs[1], "/noUpdate"));
        EXPECT_TRUE(hasArgument(runs[1], "/StartOffline"));
        EXPECT_EQ(platform.requests(Route::Package).size(), 1);
        EXPECT_NE(fileText(machine->at("registry/HKLM.reg")).find("\"ClientVersion\"=\"" + versionA + "\""),
                  std::string::npos);
    }
    if (HasFatalFailure())
        return;

    {
        SCOPED_TRACE("update this one time");
        const std::string elevatedLogBefore = fileText(machine->elevatedLogPath());
        start({});
        ASSERT_TRUE(window->locate()) << report();
        clickOn(QStringLiteral("page-mandatoryupdateoptions"), QStringLiteral("update-once"));
        clickOn(QStringLiteral("page-eula"), QStringLiteral("eula-accept"));
        // B's package carries B's setup: this copy downloads it, hands the install over to it and
        // ends. B's copy shows its own window and elevates through the installed service. Its
        // elevated copy is held at its last runtime installer until the case has B's page: on a
        // loaded machine B could otherwise finish before the page is reached.
        machine->blockProgram(kHeldHelper);
        ASSERT_EQ(finish(kInstallTimeoutMs), 0) << report();
        const pid_t b = handedOffSetup(kPageTimeoutMs);
        ASSERT_GT(b, 0) << report();
        const bool attached = page.attach(kPageTimeoutMs, [&] { return !ended(b); });
        machine->releaseProgram(kHeldHelper);
        ASSERT_TRUE(attached) << report();
        bool complete = false;
        waitForCompleteReadingWidths(page, complete);
        ASSERT_TRUE(complete) << page.shownPages().toStdString() << "\n" << report();
        page.screenshot(kEnglish, QStringLiteral("page-install-complete"));
        ASSERT_TRUE(waitFor([&] { return ended(b); }, kPageTimeoutMs)) << report();
        // B's elevated copy runs from the service's own copy of B's setup, at another path than
        // B's: it is the same program, and it reports to B's page.
        const std::string elevatedLog = fileText(machine->elevatedLogPath());
        const size_t bStarts = elevatedLog.compare(0, elevatedLogBefore.size(), elevatedLogBefore) == 0
                                   ? elevatedLogBefore.size()
                                   : 0;
        EXPECT_NE(elevatedLog.find(kLinkedLine, bStarts), std::string::npos) << report();
        expectInstalled();
        ASSERT_TRUE(machine->clientRecorder().waitForRuns(3, kPageTimeoutMs)) << report();
        const std::vector<RecorderRun> runs = machine->clientRecorder().runs();
        ASSERT_EQ(runs.size(), 3u) << report();
        EXPECT_EQ(runs[2].uid, machine->uid());
        EXPECT_TRUE(hasArgument(runs[2], "/noUpdate"));
        EXPECT_FALSE(hasArgument(runs[2], "/Installed"));
        EXPECT_FALSE(hasArgument(runs[2], "/StartOffline"));
        EXPECT_EQ(platform.requests(Route::Package).size(), 2);
        const std::string userLog = fileText(machine->userLogPath());
        EXPECT_NE(userLog.find("User accepted update."), std::string::npos);
        EXPECT_NE(userLog.find("Service used: true"), std::string::npos) << userLog;
    }
}

// 4. The window closed while the package downloads: the warning; "return" goes back to the
// progress, which goes on; closed again and cancelled, the run ends with 24 and nothing installed.
TEST_F(InteractiveRoads, ClosingTheWindowDuringProgressWarnsAndCancelsOnlyWhenAsked)
{
    usePackage();
    // The package comes slowly enough for the progress page to stay while the person acts.
    platform.script(Route::Package, LocalPlatform::Fault::Slow);
    ASSERT_TRUE(machine->allowSudo());
    startX();
    start({});
    installThroughThePage();
    if (HasFatalFailure())
        return;
    closeOn(QStringLiteral("page-install-progress"));
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(window->click(QStringLiteral("warning-return")));
    closeOn(QStringLiteral("page-install-progress"));
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(window->click(QStringLiteral("warning-cancel")));
    const int code = finish();
    machine->removeSudo();
    EXPECT_EQ(code, 24) << report();
    EXPECT_TRUE(machine->clientRecorder().runs().empty());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(machine->installFolder() + "/Velmar.exe")));
    EXPECT_EQ(platform.requests(Route::Package).size(), 1);
}

// 5. The package is not there yet (404): the error page. A failed download offers no retry button
// and, with no client installed, no offline start; the person closes the window, and the
// warning's "return" retries the run. Once the platform serves the package the install completes.
// The exit code keeps the error the run met (20): a retry does not reset the error level. The
// folder is chosen in the folder dialog, by keys.
TEST_F(InteractiveRoads, APackageNotFoundShowsTheErrorPageAndARetryInstallsOnceItIsServed)
{
    usePackage();
    platform.script(Route::Package, LocalPlatform::Fault::NotFound, 1);
    ASSERT_TRUE(machine->allowSudo());
    // Into a folder of the person's choice, browsed to (below the program files folder, where the
    // elevated copy installs what a caller names).
    const std::string games = machine->at("C/Program Files (x86)/Games");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(games)));
    startX();
    start({});
    installThroughThePage([&] { chooseFolderByKeys(games); });
    if (HasFatalFailure())
        return;
    see(QStringLiteral("page-error"));
    if (HasFatalFailure())
        return;
    EXPECT_FALSE(shown("error-retry"));
    EXPECT_FALSE(shown("error-launch-offline"));
    closeOn(QStringLiteral("page-error"));
    if (HasFatalFailure())
        return;
    EXPECT_EQ(platform.requests(Route::Package).size(), 1);
    EXPECT_NE(fileText(machine->userLogPath()).find("ThinSetup Error: kDownloadError (20:404"), std::string::npos)
        << report();
    ASSERT_TRUE(window->click(QStringLiteral("warning-return")));
    bool complete = false;
    waitForCompleteReadingWidths(page, complete);
    ASSERT_TRUE(complete) << page.shownPages().toStdString() << "\n" << report();
    const int code = finish();
    machine->removeSudo();
    ASSERT_EQ(code, 20) << report();
    expectInstalled(games + "/Velmar");
    EXPECT_EQ(platform.requests(Route::Package).size(), 2);
    EXPECT_TRUE(machine->clientRecorder().waitForRuns(1, kPageTimeoutMs));
    EXPECT_EQ(machine->clientRecorder().runs().size(), 1u);
}

} // namespace
