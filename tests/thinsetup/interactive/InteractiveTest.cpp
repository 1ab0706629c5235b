// The interactive install end to end, as a person does it: a fresh machine and the online
// service's stand-in on 127.0.0.1, an X server of the test's own with the ordinary user let onto
// it, the setup started by that user without /Silent and elevating through sudo for real. The
// person's clicks are real X input (xdotool) at the positions of the page's elements, which the
// test reads through the page's remote-debugging endpoint (a Debug build's, opened by
// WebDebugEnabled in the core ini); the endpoint only reads. Each page reached is saved as
// test-out/<locale>/<pageId>.png in the build tree.

#include "InteractiveSupport.h"

using namespace EndToEndTest;
using namespace InteractiveTest;

namespace {

// 1. A fresh install through the options page: splash, Begin, the licence ticked, install; busy,
// progress from both copies, complete; the install is whole and the client started.
TEST_F(Interactive, FreshInstallThroughTheOptionsPage)
{
    usePackage();
    ASSERT_TRUE(machine->allowSudo());
    holdElevatedCopyUntilLinked();
    startX();
    start({});
    installThroughThePage();
    if (HasFatalFailure())
        return;
    bool complete = false;
    const std::vector<double> widths = waitForCompleteReadingWidths(page, complete, [this] { return setupRunning(); });
    ASSERT_TRUE(complete) << report();
    const int code = finish();
    machine->removeSudo();
    ASSERT_EQ(code, 0) << report();
    expectInstalled();
    expectProgressInTwoRuns(widths);
    EXPECT_EQ(platform.requests(Route::Eula).size(), 1);
    // The client is started on its own: the setup may end before the client has recorded.
    EXPECT_TRUE(machine->clientRecorder().waitForRuns(1, kPageTimeoutMs));
    EXPECT_EQ(machine->clientRecorder().runs().size(), 1u);
    EXPECT_NE(fileText(machine->elevatedLogPath()).find("Remote UI web socket connected."), std::string::npos);
}

// 7. "/locale:de_DE": the page is German.
TEST_F(Interactive, TheLocaleSwitchMakesThePageGerman)
{
    usePackage();
    ASSERT_TRUE(machine->allowSudo());
    startX();
    start({QStringLiteral("/locale:de_DE")});
    ASSERT_TRUE(page.waitForPage(QStringLiteral("page-splash"))) << report();
    EXPECT_EQ(page.eval(QStringLiteral("document.documentElement.lang")).toString(), QStringLiteral("de-DE"));
    page.screenshot(QStringLiteral("de_DE"), QStringLiteral("page-splash"));
}

// The licence download fails (404): the licence page shows the licence the setup carries, in the
// German of the page, and the install goes on to its end once it is accepted there.
TEST_F(Interactive, AFailedLicenceDownloadShowsTheBuiltInLicenceAndTheInstallGoesOn)
{
    usePackage();
    platform.script(Route::Eula, LocalPlatform::Fault::NotFound);
    ASSERT_TRUE(machine->allowSudo());
    startX();
    start({QStringLiteral("/locale:de_DE"), QStringLiteral("/EulaLocale:de_DE")});
    ASSERT_TRUE(window->locate()) << report();
    clickOn(QStringLiteral("page-splash"), QStringLiteral("splash-begin"), QStringLiteral("de_DE"));
    ASSERT_TRUE(page.waitForPage(QStringLiteral("page-installoptions"))) << report();
    // The licence link in the label's text opens the licence page.
    page.eval(QStringLiteral("document.querySelector('#label-accept-eula a').click()"));
    ASSERT_TRUE(page.waitForPage(QStringLiteral("page-eula"))) << page.shownPages().toStdString() << "\n" << report();
    const auto inFrame = [&](const char* expression) {
        return page
            .eval(QStringLiteral("(function(){var d=document.getElementById('eula-frame').contentDocument;"
                                 "return d&&d.body?%1:'';})()")
                      .arg(QLatin1String(expression)))
            .toString();
    };
    ASSERT_TRUE(waitFor([&] { return inFrame("d.documentElement.lang") == QLatin1String("de"); }, 30000))
        << inFrame("d.body.innerText").toStdString() << "\n" << report();
    EXPECT_TRUE(inFrame("d.body.innerText").contains(QStringLiteral("Velmar-Lizenzvereinbarung")));
    page.screenshot(QStringLiteral("de_DE"), QStringLiteral("page-eula"));
    ASSERT_TRUE(window->click(QStringLiteral("eula-accept")));
    ASSERT_TRUE(page.waitForPage(QStringLiteral("page-installoptions"))) << report();
    ASSERT_TRUE(waitFor(
        [&] { return page.eval(QStringLiteral("document.getElementById('option-accept-eula').checked")).toBool(); },
        10000));
    ASSERT_TRUE(window->click(QStringLiteral("options-install")));
    bool complete = false;
    waitForCompleteReadingWidths(page, complete, [this] { return setupRunning(); });
    ASSERT_TRUE(complete) << report();
    const int code = finish();
    machine->removeSudo();
    ASSERT_EQ(code, 0) << report();
    expectInstalled();
    EXPECT_GE(platform.requests(Route::Eula).size(), 1);
    EXPECT_NE(fileText(machine->userLogPath()).find("Error while downloading EULA, using embedded version"),
              std::string::npos);
}

// 8. Port 3219 held by another program: the page comes from 4219, and the elevated copy's
// progress still reaches it (the first copy hands its port on).
TEST_F(Interactive, WithThePortTakenThePageMovesAndTheElevatedProgressFollows)
{
    // Held by this test, or already by another program.
    QTcpServer other;
    if (!other.listen(QHostAddress(QHostAddress::LocalHost), 3219)) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress(QHostAddress::LocalHost), 3219);
        ASSERT_TRUE(probe.waitForConnected(5000)) << "3219 can be neither held nor reached";
    }
    usePackage();
    ASSERT_TRUE(machine->allowSudo());
    holdElevatedCopyUntilLinked();
    startX();
    start({});
    EXPECT_EQ(page.pageUrl.port(), 4219);
    installThroughThePage();
    if (HasFatalFailure())
        return;
    bool complete = false;
    const std::vector<double> widths = waitForCompleteReadingWidths(page, complete, [this] { return setupRunning(); });
    ASSERT_TRUE(complete) << report();
    const int code = finish();
    machine->removeSudo();
    ASSERT_EQ(code, 0) << report();
    expectProgressInTwoRuns(widths);
    EXPECT_NE(fileText(machine->elevatedLogPath()).find("Remote UI web socket connected."), std::string::npos)
        << report();
}

// 6. A fresh root without the sudo rule: the first elevation (for the setup's folders) is refused,
// and the error page says so with neither the help block nor the offline start (there is no
// client yet); the error is of the refusal's type, 5.
TEST_F(Interactive, WithoutTheSudoRuleTheErrorPageShowsTheRefusedElevation)
{
    usePackage();
    startX();
    start({});
    ASSERT_TRUE(page.waitForPage(QStringLiteral("page-error"))) << report();
    page.screenshot(QStringLiteral("en_US"), QStringLiteral("page-error"));
    const auto shown = [&](const char* id) {
        return page.eval(QStringLiteral("getComputedStyle(document.getElementById('%1')).display")
                             .arg(QLatin1String(id)))
                   .toString()
               != QLatin1String("none");
    };
    EXPECT_FALSE(shown("error-details"));
    EXPECT_FALSE(shown("error-launch-offline"));
    EXPECT_NE(fileText(machine->userLogPath()).find("transitioning to error state: ThinSetup Error: "
                                                    "kLaunchExecutableFailedUserCanceled (5:"),
              std::string::npos)
        << report();
    EXPECT_EQ(fileText(machine->elevatedLogPath()), "");
}

// High DPI: on a 2048x1440 screen at 192 dpi the page draws at a device pixel ratio of 2 in a
// window of 1616x1318.
TEST_F(Interactive, OnAHighDpiScreenTheWindowIsScaled)
{
    usePackage();
    ASSERT_TRUE(machine->allowSudo());
    startX("2048x1440x24", 192);
    start({});
    ASSERT_TRUE(page.waitForPage(QStringLiteral("page-splash"))) << report();
    EXPECT_EQ(page.eval(QStringLiteral("window.devicePixelRatio")).toDouble(), 2.0);
    ASSERT_TRUE(waitFor([&] { return window->locate(1000); }, 30000));
    EXPECT_EQ(window->width, 1616);
    EXPECT_EQ(window->height, 1318);
}

} // namespace
