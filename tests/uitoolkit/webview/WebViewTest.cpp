// The web view container on the X server with the real web engine: the loading spinner against a
// held answer of a local server, the injected CSS as Chromium applies it, the error page's CSS,
// content sizing, and reloads after the renderer dies.

#include "UIToolkit/VelmarSpinner.h"
#include "UIToolkit/VelmarWebEngineView.h"
#include "UIToolkit/VelmarWebView.h"
#include "helpers/HttpTestServer.h"
#include "uitoolkit/support/UiTestSupport.h"
#include "uitoolkit/support/PageScript.h"

#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <limits>
#include <memory>

using namespace Velmar::UIToolkit;

namespace {

// The protected loading steps, for driving their order by hand.
class ProbeView : public VelmarWebView {
public:
    using VelmarWebView::VelmarWebView;
    using VelmarWebView::onLoadStarted;
    using VelmarWebView::setStyleSheetDirty;
    using VelmarWebView::showLoading;
    using VelmarWebView::showWebpage;
};

using VelmarUiTest::RunJs;

bool LoadAndWait(QWebEngineView* view, const QUrl& url)
{
    QSignalSpy finished(view, &QWebEngineView::loadFinished);
    view->load(url);
    return finished.wait(20000) && finished.first().first().toBool();
}

VelmarTest::HttpResponse Html(const QByteArray& body)
{
    VelmarTest::HttpResponse response;
    VelmarTest::setHeader(response.headers, "Content-Type", "text/html; charset=utf-8");
    response.body = body;
    return response;
}

const QByteArray kPage = "<html><head></head><body style='margin:0'><div style='width:300px;height:200px'>"
                         "page</div></body></html>";

class WebViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { VelmarUiTest::InitToolkit(); }
};

TEST_F(WebViewTest, HeldAnswerShowsTheSpinnerAndTheReleasedPageReplacesIt)
{
    VelmarTest::HttpTestServer server;
    auto latch = std::make_shared<VelmarTest::ResponseLatch>();
    VelmarTest::HttpResponse held = Html(kPage);
    held.latch = latch;
    server.route("GET", "/held", held);
    QWidget holder;
    holder.resize(500, 400);
    auto* view = new VelmarWebView(&holder);
    view->setIsContentSize(false);
    view->resize(500, 400);
    view->setHasSpinner(true);
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(&holder));
    QSignalSpy finished(view->webview(), &QWebEngineView::loadFinished);
    view->webview()->load(server.url("/held"));
    ASSERT_TRUE(VelmarUiTest::WaitFor([&] { return view->currentWidget() == view->spinner(); }));
    EXPECT_FALSE(view->webview()->isVisible());
    VelmarSpinner* spinner = view->spinner();
    // The spinner's page starts a renderer of its own when it first shows: a page load, given the
    // time this file gives every page load.
    EXPECT_TRUE(VelmarUiTest::WaitFor(
        [&] { return RunJs(spinner->page(), QStringLiteral("!!document.querySelector('.velmar-client-spinner')")).toBool(); },
        20000));
    EXPECT_EQ(spinner->size(), view->size());
    // The ring (#1e262c at opacity .6 over the white window, so mid grey): its pixels within its
    // 40-pixel box at the centre, none in a corner.
    const auto ringPixels = [&](const QRect& box) {
        const QImage image = spinner->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        int dark = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                dark += qAlpha(pixel) > 0 && qGray(pixel) < 0xC0;
            }
        return dark;
    };
    const QPoint centre(spinner->width() / 2, spinner->height() / 2);
    EXPECT_TRUE(VelmarUiTest::WaitFor([&] { return ringPixels(QRect(centre - QPoint(24, 24), QSize(48, 48))) > 40; },
                                      15000));
    EXPECT_EQ(ringPixels(QRect(0, 0, 40, 40)), 0);

    latch->release();
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(view->currentWidget(), view->webview());
    EXPECT_FALSE(view->hasSpinner());
    EXPECT_TRUE(view->webview()->isVisible());
    EXPECT_EQ(RunJs(view->webview()->page(), QStringLiteral("document.body.innerText")).toString(), "page");
}

TEST_F(WebViewTest, AScriptAnswerAfterTheLoadFinishedShowsNoSpinner)
{
    ProbeView view(nullptr);
    view.setHasSpinner(true);
    // The load finished before the body-emptying script answered...
    view.showWebpage(true);
    // ...and its late answer asks for the loading state.
    view.showLoading();
    EXPECT_EQ(view.currentWidget(), view.webview());
    EXPECT_FALSE(view.hasSpinner());
    // The next load start is handled as usual again.
    view.setHasSpinner(true);
    view.showLoading();
    EXPECT_EQ(view.currentWidget(), view.spinner());
}

TEST_F(WebViewTest, OneStyleScriptForAnExplicitPageAndNoneWithout)
{
    ProbeView own(nullptr);
    own.setStyleSheetDirty();
    EXPECT_TRUE(own.webview()->page()->scripts().isEmpty());
    ProbeView view(nullptr);
    view.setPage(new QWebEnginePage(&view));
    for (int i = 0; i < 3; ++i)
        view.setStyleSheetDirty();
    const QWebEngineScriptCollection& scripts = view.webview()->page()->scripts();
    EXPECT_EQ(scripts.count(), 1);
    EXPECT_EQ(scripts.findScripts(QStringLiteral("VelmarWebStyle")).size(), 1);
    EXPECT_EQ(view.hScrollBarPolicy(), Qt::ScrollBarAsNeeded);
}

TEST_F(WebViewTest, ChromiumAppliesTheInjectedCss)
{
    VelmarTest::HttpTestServer server;
    server.route("GET", "/", Html(kPage));
    QWidget holder;
    holder.resize(400, 300);
    auto* view = new ProbeView(&holder);
    view->setIsContentSize(false);
    view->resize(400, 300);
    view->setPage(new QWebEnginePage(view));
    view->setStyleSheetDirty();
    holder.show();
    ASSERT_TRUE(LoadAndWait(view->webview(), server.url("/")));
    QWebEnginePage* page = view->webview()->page();
    EXPECT_EQ(RunJs(page, QStringLiteral("getComputedStyle(document.body).webkitUserSelect")).toString(), "none");
    EXPECT_NE(RunJs(page, QStringLiteral("getComputedStyle(document.body).overflowY")).toString(), "hidden");
    view->setVScrollPolicy(Qt::ScrollBarAlwaysOff);
    ASSERT_TRUE(LoadAndWait(view->webview(), server.url("/")));
    EXPECT_EQ(RunJs(page, QStringLiteral("getComputedStyle(document.body).overflowY")).toString(), "hidden");
    view->setVScrollPolicy(Qt::ScrollBarAlwaysOn);
    ASSERT_TRUE(LoadAndWait(view->webview(), server.url("/")));
    EXPECT_EQ(RunJs(page, QStringLiteral("getComputedStyle(document.body).overflowY")).toString(), "hidden");
    EXPECT_EQ(RunJs(page, QStringLiteral("getComputedStyle(document.body).webkitUserSelect")).toString(), "none");
}

TEST_F(WebViewTest, ErrorPageCssLaysOutTheErrorPage)
{
    const QString centred = VelmarWebView::getErrorStyleSheet(true);
    EXPECT_TRUE(centred.contains(QLatin1String(".VelmarLabelDialogTitle[hyperlink=false]")));
    EXPECT_TRUE(centred.contains(QLatin1String(".VelmarLabelDialogDescription")));
    EXPECT_FALSE(centred.contains(QLatin1Char('"')));
    EXPECT_FALSE(centred.contains(QLatin1String("%2")));
    QWebEngineView view;
    view.resize(600, 400);
    view.show();
    const struct {
        bool centred;
        const char* align;
    } cases[] = {{true, "center"}, {false, "left"}};
    for (const auto& c : cases) {
        const QString css = VelmarWebView::getErrorStyleSheet(c.centred);
        QSignalSpy finished(&view, &QWebEngineView::loadFinished);
        view.setHtml(QStringLiteral("<html><head><style>%1</style></head><body><div class='main'>"
                                    "<h1 class='VelmarLabelDialogTitle'>Title</h1>"
                                    "<p class='VelmarLabelDialogDescription'>Text</p></div></body></html>")
                         .arg(css));
        ASSERT_TRUE(finished.wait(20000));
        QWebEnginePage* page = view.page();
        EXPECT_EQ(RunJs(page, QStringLiteral("getComputedStyle(document.querySelector('.main')).textAlign")).toString(),
                  c.align);
        // Chromium keeps every rule of the converted sheets but those that select on a number
        // (the colour styles): without their quotes those are no CSS, and no error page uses them.
        const int numeric = css.count(QRegularExpression(QStringLiteral("=[0-9]+\\][^{]*\\{")));
        EXPECT_GT(numeric, 0);
        EXPECT_EQ(RunJs(page, QStringLiteral("document.styleSheets[0].cssRules.length")).toInt(),
                  css.count(QLatin1Char('{')) - numeric)
            << c.align;
        if (c.centred)
            EXPECT_EQ(RunJs(page, QStringLiteral("getComputedStyle(document.body).backgroundColor")).toString(),
                      "rgb(238, 238, 238)");
    }
}

TEST_F(WebViewTest, ContentSizingFollowsThePageWithinBounds)
{
    VelmarTest::HttpTestServer server;
    server.route("GET", "/", Html(kPage));
    QWidget holder;
    auto* view = new VelmarWebView(&holder);
    view->setHasSpinner(true);
    holder.resize(500, 400);
    ASSERT_TRUE(VelmarUiTest::ShowAndActivate(&holder));
    QSignalSpy sized(view, &VelmarWebView::sizeUpdated);
    ASSERT_TRUE(LoadAndWait(view->webview(), server.url("/")));
    ASSERT_TRUE(VelmarUiTest::WaitFor([&] { return view->size() == QSize(300, 200); }));
    EXPECT_EQ(holder.size(), QSize(316, 245));
    // Late size reports of the same size change nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(sized.count(), 1);
    // Square top corners, rounded bottom ones.
    EXPECT_TRUE(view->mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(view->mask().contains(QPoint(299, 0)));
    EXPECT_FALSE(view->mask().contains(QPoint(0, 199)));
    EXPECT_FALSE(view->mask().contains(QPoint(299, 199)));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QSizeF ignored[] = {{0, 0}, {300, 200}, {-5, 100}, {100, -5}, {nan, 100}};
    for (const QSizeF& size : ignored)
        view->updateSize(size);
    EXPECT_EQ(sized.count(), 1);
    EXPECT_EQ(view->size(), QSize(300, 200));
    // A page asking for a billion pixels gets no more than the screen.
    view->updateSize(QSizeF(1e9, 1e9));
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    EXPECT_EQ(sized.count(), 2);
    EXPECT_LE(holder.width(), screen.width());
    EXPECT_LE(holder.height(), screen.height());
}

TEST_F(WebViewTest, AKilledRendererReloadsAtMostThreeTimesAMinute)
{
    VelmarTest::HttpTestServer server;
    server.route("GET", "/", Html(kPage));
    auto* view = new VelmarWebEngineView(nullptr);
    std::unique_ptr<VelmarWebEngineView> owner(view);
    view->resize(300, 200);
    view->show();
    QSignalSpy terminated(view, &VelmarWebEngineView::terminated);
    QSignalSpy reloading(view, &VelmarWebEngineView::reloading);
    ASSERT_TRUE(LoadAndWait(view, server.url("/")));
    for (int kill = 1; kill <= 4; ++kill) {
        const qint64 pid = view->page()->renderProcessPid();
        ASSERT_GT(pid, 0) << kill;
        const int requests = server.requestCount();
        QSignalSpy started(view, &QWebEngineView::loadStarted);
        QSignalSpy finished(view, &QWebEngineView::loadFinished);
        ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
        ASSERT_TRUE(VelmarUiTest::WaitFor([&] { return terminated.count() == kill; }, 20000)) << kill;
        EXPECT_EQ(terminated.last().at(0).value<QWebEnginePage::RenderProcessTerminationStatus>(),
                  QWebEnginePage::KilledTerminationStatus);
        if (kill <= VelmarWebEngineView::kMaxReloads) {
            EXPECT_EQ(reloading.count(), kill);
            ASSERT_TRUE(finished.wait(20000)) << kill;
            // At least one request: on a loaded machine the engine has been seen to ask twice for
            // the page of one reload, the second time even after the load had finished. That the
            // view reloads once per kill is `reloading`'s count.
            EXPECT_GE(server.requestCount(), requests + 1) << kill;
        } else {
            // The page that keeps killing its renderer stays dead: no load starts (a late second
            // request of the last reload may still reach the server).
            QCoreApplication::processEvents();
            EXPECT_EQ(reloading.count(), VelmarWebEngineView::kMaxReloads);
            EXPECT_EQ(started.count(), 0);
        }
    }
}

TEST_F(WebViewTest, AParentlessViewMovesByHalfTheCentringOffset)
{
    VelmarWebView view(nullptr);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize size = view.size();
    const QPointF offset = QPointF(screen.x() + screen.width() / 2.0, screen.y() + screen.height() / 2.0)
                           - QPointF(size.width() / 2.0, size.height() / 2.0);
    EXPECT_EQ(view.pos(), QPoint(int(std::lround(offset.x() / 2)), int(std::lround(offset.y() / 2))));
}

// A dpi-aware view zooms by the desktop's logical DPI, in a child on an X server of 144 DPI.
TEST_F(WebViewTest, ADpiAwareViewZoomsByTheLogicalDpi)
{
    if (qEnvironmentVariableIsSet("VELMAR_DPI_CHILD")) {
        VelmarTest::HttpTestServer server;
        server.route("GET", "/", Html(kPage));
        QWidget holder;
        auto* view = new VelmarWebView(&holder);
        view->setIsContentSize(false);
        view->setDpiAware(true);
        holder.show();
        EXPECT_EQ(holder.logicalDpiX(), 144);
        ASSERT_TRUE(LoadAndWait(view->webview(), server.url("/")));
        EXPECT_DOUBLE_EQ(view->webview()->zoomFactor(), 1.5);
        return;
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELMAR_DPI_CHILD"), QStringLiteral("1"));
    environment.remove(QStringLiteral("DISPLAY"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QStringLiteral("xvfb-run"),
                {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1280x1024x24 -dpi 144"),
                 QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=WebViewTest.ADpiAwareViewZoomsByTheLogicalDpi")});
    ASSERT_TRUE(child.waitForFinished(90000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
}

} // namespace
