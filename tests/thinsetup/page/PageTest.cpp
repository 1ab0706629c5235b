// The installer page as the user meets it: the real window in this process, the setup's HTTP and
// WebSocket servers, the real UI controller on its thread and a double of the install flow. Clicks
// are real mouse input on the boxes the page reports; the page is only read through script.

#include "LocalHost/LocalHostServer.h"
#include "LocalHost/WebSocketServer.h"
#include "ThinSetup/controllers/IThinSetupController.h"
#include "ThinSetup/services/ThinSetupWebSocketServerConfig.h"
#include "ThinSetup/util/ThinSetupLocalHostServiceConfig.h"
#include "ThinSetup/util/ThinSetupUIController.h"
#include "ThinSetup/util/ThinSetupViewController.h"

#include "UIToolkit/VelmarWebView.h"
#include "UIToolkit/VelmarWindow.h"
#include "services/common/VelmarTranslator.h"
#include "services/platform/PlatformServiceDesktop.h"
#include "uitoolkit/support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QJsonArray>
#include <QLineEdit>
#include <QTimer>
#include <QTemporaryDir>
#include <QJsonDocument>
#include <QThread>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>
#include <mutex>
#include <vector>

static void initSetupResources()
{
    Q_INIT_RESOURCE(ThinSetup);
    Q_INIT_RESOURCE(ThinSetupPage);
}

using namespace Velmar::ThinSetup;

namespace {

// The install flow as the page's tests need it: its signals, the inputs it receives and a licence.
class FlowDouble : public IThinSetupController {
public:
    FlowDouble() : IThinSetupController(nullptr, nullptr) {}
    void setLicence(const QString& path) { setEulaFilePath(path); }
    void handleError(ThinSetupError) override {}
    void provideInputInstallArguments(ThinSetupInstallArguments arguments) override { installs.push_back(arguments); }
    void provideInputUpdateArguments(ThinSetupUpdateArguments arguments) override { updates.push_back(arguments); }
    void provideInputUserRetry() override { emit retryThinSetup(); }
    void provideInputUserCancel() override { ++cancels; }
    void initializeWorkers() override {}
    void initializeTransitions() override {}

    std::vector<ThinSetupInstallArguments> installs;
    std::vector<ThinSetupUpdateArguments> updates;
    int cancels = 0;
};

struct World {
    FlowDouble flow;
    QThread uiThread;
    ThinSetupUIController* controller = nullptr;
    std::unique_ptr<ThinSetupViewController> view;
    VelmarTranslator translator;
    QTemporaryDir dir;
};

World* world = nullptr;

QVariant RunJs(const QString& script)
{
    QWebEnginePage* page = world->view->window()->webview()->webview()->page();
    auto result = std::make_shared<std::pair<bool, QVariant>>(false, QVariant());
    page->runJavaScript(script, [result](const QVariant& value) { *result = { true, value }; });
    QTest::qWaitFor([&] { return result->first; }, 15000);
    return result->second;
}

bool WaitJs(const QString& condition, int timeoutMs = 20000)
{
    return QTest::qWaitFor([&] { return RunJs(QStringLiteral("!!(") + condition + QStringLiteral(")")).toBool(); },
                           timeoutMs);
}

QString Shown()
{
    return RunJs(QStringLiteral("(function(){var s=document.querySelectorAll('section.page');"
                                "for(var i=0;i<s.length;++i) if(getComputedStyle(s[i]).display!=='none') return s[i].id;"
                                "return '';})()"))
        .toString();
}

bool Visible(const QString& id)
{
    return RunJs(QStringLiteral("(function(){var e=document.getElementById('%1'); if(!e) return false;"
                                "var r=e.getBoundingClientRect(); return getComputedStyle(e).display!=='none' && r.width>0;})()")
                     .arg(id))
        .toBool();
}

// A real click in the middle of the element's first box (a link may wrap over two lines): an id,
// or a selector when it holds a space.
void Click(const QString& id)
{
    const QString selector = id.contains(QLatin1Char(' ')) ? id : QLatin1Char('#') + id;
    const QVariantList box =
        RunJs(QStringLiteral("(function(){var r=document.querySelector('%1').getClientRects()[0];"
                             "return [r.left + r.width/2, r.top + r.height/2];})()")
                  .arg(selector))
            .toList();
    ASSERT_EQ(box.size(), 2) << qPrintable(id);
    QWidget* target = world->view->window()->webview()->webview()->focusProxy();
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(int(box[0].toDouble()), int(box[1].toDouble())));
}

void Screenshot(const QString& pageId)
{
    const QString folder = qEnvironmentVariable("VELMAR_BINARY_DIR") + QStringLiteral("/test-out/en_US");
    QDir().mkpath(folder);
    world->view->window()->grab().save(folder + QLatin1Char('/') + pageId + QStringLiteral(".png"));
}

ThinSetupInstallArgumentsWaitInfo WaitInfo(bool fresh, bool licence)
{
    ThinSetupInstallArgumentsWaitInfo info;
    info.install = fresh;
    info.eulaAcceptanceRequired = licence;
    info.defaultArguments.installFolder = QStringLiteral("/opt/Games/Velmar");
    info.defaultArguments.desktopShortcut = true;
    info.defaultArguments.startMenuShortcut = false;
    info.defaultArguments.autostart = true;
    info.defaultArguments.keepGamesUpToDate = false;
    info.defaultArguments.telemetryOptOut = true;
    info.defaultArguments.betaOptIn = false;
    return info;
}

class PageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        initSetupResources();
        VelmarUiTest::InitToolkit();
        registerThinSetupMetaTypes();
        world = new World;
        ASSERT_TRUE(world->translator.loadLocale(QStringLiteral(":/Resources/lang/ThinSetupStrings_"),
                                                 QStringLiteral("en_US"), QStringLiteral(".xml")));
        QCoreApplication::installTranslator(&world->translator);
        const QString licence = world->dir.filePath(QStringLiteral("eula.html"));
        QFile file(licence);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<html><body><p id='terms'>Terms</p><a id='legal' href='https://legal.example.test/terms'>legal</a>"
                   "<script>parent.document.body.setAttribute('data-owned','1');</script></body></html>");
        file.close();
        world->flow.setLicence(licence);

        // A text table beside the program overrides the built-in one: markup outside the page's
        // allow-list and extra markers, as a planted file could bring them.
        const QString overrides = QCoreApplication::applicationDirPath() + QStringLiteral("/Resources/lang");
        ASSERT_TRUE(QDir().mkpath(overrides));
        QFile table(overrides + QStringLiteral("/ThinSetupStrings_en_US.xml"));
        ASSERT_TRUE(table.open(QIODevice::WriteOnly));
        table.write(R"xml(<?xml version="1.0" encoding="UTF-8"?>
<locStrings locale="en_US">
  <locString Key="velmar_installer_welcome">Hi&lt;img src="x" onerror="document.body.setAttribute('data-owned','img')"&gt;&lt;script&gt;document.body.setAttribute('data-owned','script')&lt;/script&gt;&lt;b class="x" onclick="alert(1)"&gt;bold&lt;/b&gt;&lt;a href="javascript:alert(1)"&gt;js&lt;/a&gt;</locString>
  <locString Key="test_markers">a%1b%2c%0d%e</locString>
  <locString Key="velmar_installer_did_you_know_fact_2">Second fact beside the program</locString>
  <locString Key="velmar_installer_did_you_know_fact_1">First fact beside the program</locString>
</locStrings>
)xml");
        table.close();

        world->view = std::make_unique<ThinSetupViewController>(nullptr, &world->flow);
        world->uiThread.start();
        world->controller = new ThinSetupUIController(world->view.get(), nullptr, nullptr);
        world->controller->moveToThread(&world->uiThread);
        QMetaObject::invokeMethod(world->controller, "startThinSetupUIController", Qt::QueuedConnection);
        using UI = ThinSetupUIController;
        using Flow = IThinSetupController;
        const auto queued = Qt::QueuedConnection;
        UI* ui = world->controller;
        Flow* flow = &world->flow;
        QObject::connect(flow, &Flow::waitingForInstallArguments, ui, &UI::onRequestInstallArguments, queued);
        QObject::connect(flow, &Flow::installProgressUpdated, ui, &UI::onReceivedInstallationProgress, queued);
        QObject::connect(flow, &Flow::ThinSetupController_error, ui, &UI::ThinSetupUIController_error, queued);
        QObject::connect(flow, &Flow::retryThinSetup, ui, &UI::retryThinSetup, queued);
        QObject::connect(ui, &UI::inputAvailableForInstallArguments, flow, &Flow::provideInputInstallArguments, queued);
        QObject::connect(ui, &UI::inputAvailableForUpdateArguments, flow, &Flow::provideInputUpdateArguments, queued);
        QObject::connect(ui, &UI::inputAvailableUserRetry, flow, &Flow::provideInputUserRetry, queued);
        QObject::connect(ui, &UI::inputAvailableUserCancel, flow, &Flow::provideInputUserCancel, queued);
        QObject::connect(world->view.get(), &ThinSetupViewController::verifyUserCanceledThinSetup, ui,
                         &UI::displayCancellationWarning, queued);

        Velmar::LocalHost::startWebSocketServer(new ThinSetupWebSocketServerConfig(ui, QStringLiteral("en_US")));
        Velmar::Sdk::LocalHost::startLocalHostServer(
            new LocalHost::ThinSetupLocalHostServiceConfig(nullptr, nullptr, flow), false);
        ASSERT_TRUE(QTest::qWaitFor([] { return Velmar::Sdk::LocalHost::listeningPort() != 0; }, 10000));
        world->view->showMainWindow(
            QStringLiteral("http://127.0.0.1:%1/static/thinsetup/").arg(Velmar::Sdk::LocalHost::listeningPort()));
        ASSERT_TRUE(WaitJs(QStringLiteral("document.getElementById('page-starting') && "
                                          "getComputedStyle(document.getElementById('page-starting')).display==='block'")));
    }

    static void TearDownTestSuite()
    {
        QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/Resources")).removeRecursively();
    }

    // Every test begins on the starting screen: the warning and a retry lead back there.
    void SetUp() override
    {
        emit world->controller->displayCancellationWarning();
        ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-cancellation-warning"); }, 10000));
        emit world->flow.retryThinSetup();
        ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-starting"); }, 10000));
        world->flow.installs.clear();
        world->flow.updates.clear();
    }
};

TEST_F(PageTest, FreshInstallSplashOptionsLicenceAndInstall)
{
    emit world->flow.waitingForInstallArguments(WaitInfo(true, false));
    ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-splash"); }, 10000));
    EXPECT_EQ(RunJs("document.documentElement.lang").toString(), QStringLiteral("en"));
    const QString splash = RunJs("document.getElementById('page-splash').innerText").toString();
    EXPECT_TRUE(splash.contains("Velmar")) << qPrintable(splash);
    EXPECT_FALSE(splash.contains("velmar_installer_")) << qPrintable(splash);
    Screenshot("page-splash");
    // Without branding the default background video plays, through a media-source buffer.
    EXPECT_TRUE(RunJs("MediaSource.isTypeSupported('video/webm; codecs=\"vp8\"')").toBool());
    EXPECT_TRUE(WaitJs("document.getElementById('bg-video').currentTime > 0.2"));
    EXPECT_TRUE(RunJs("document.getElementById('bg-video').src.indexOf('blob:') === 0").toBool());
    EXPECT_FALSE(RunJs("document.body.classList.contains('branded')").toBool());

    Click("splash-begin");
    ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-installoptions"); }, 10000));
    Screenshot("page-installoptions");
    EXPECT_EQ(RunJs("document.getElementById('install-folder').textContent").toString(), QStringLiteral("/opt/Games/Velmar"));
    // The boxes from the message: share = not telemetryOptOut, updates from keepGamesUpToDate.
    const QVariantList boxes = RunJs("['option-desktop-shortcut','option-menu-shortcut','option-autostart','option-autoupdate',"
                                     "'option-share-hardware','option-beta','option-accept-eula']"
                                     ".map(function(id){return document.getElementById(id).checked;})")
                                   .toList();
    ASSERT_EQ(boxes.size(), 7);
    const std::vector<bool> expected = { true, false, true, false, false, false, false };
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(boxes[i].toBool(), expected[size_t(i)]) << i;
    EXPECT_TRUE(RunJs("document.getElementById('options-install').classList.contains('disabled')").toBool());

    // A click on the install button without the licence ticked gives the flow nothing.
    Click("options-install");
    Click("option-menu-shortcut");
    // The folder picker, answered by keys; the refresh of the page keeps the user's ticks.
    const QString games = world->dir.path() + QStringLiteral("/Games");
    ASSERT_TRUE(QDir().mkpath(games));
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, games] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer->stop();
        timer->deleteLater();
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!edit || !VelmarUiTest::ShowAndActivate(dialog)) {
            dialog->reject();
            return;
        }
        edit->setFocus();
        QTest::qWaitFor([edit] { return edit->hasFocus(); }, 5000);
        edit->setCompleter(nullptr);
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, games);
        QTest::keyClick(edit, Qt::Key_Return);
    });
    timer->start();
    Click("browse-folder");
    const QString chosen = QDir::toNativeSeparators(games) + QDir::separator() + QStringLiteral("Velmar");
    ASSERT_TRUE(WaitJs(QStringLiteral("document.getElementById('install-folder').textContent===%1")
                           .arg(QString::fromUtf8(QJsonDocument(QJsonArray { chosen }).toJson(QJsonDocument::Compact)).mid(1).chopped(1))));
    EXPECT_FALSE(RunJs("document.getElementById('browse-folder').classList.contains('disabled')").toBool());
    EXPECT_TRUE(RunJs("document.getElementById('option-menu-shortcut').checked").toBool());
    EXPECT_TRUE(RunJs("document.getElementById('option-desktop-shortcut').checked").toBool());

    // The licence from its local page: accept ticks the box, pops back and enables install.
    Click("#label-accept-eula a");
    ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-eula"); }, 10000));
    EXPECT_TRUE(Visible("eula-back"));
    EXPECT_FALSE(Visible("eula-decline"));
    ASSERT_TRUE(WaitJs("document.getElementById('eula-frame').contentDocument && "
                       "document.getElementById('eula-frame').contentDocument.getElementById('terms')"));
    // The licence's own script does not run in its frame.
    EXPECT_FALSE(RunJs("document.body.hasAttribute('data-owned')").toBool());
    Screenshot("page-eula");
    Click("eula-accept");
    ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-installoptions"); }, 10000));
    EXPECT_TRUE(RunJs("document.getElementById('option-accept-eula').checked").toBool());
    EXPECT_FALSE(RunJs("document.getElementById('options-install').classList.contains('disabled')").toBool());
    EXPECT_TRUE(world->flow.updates.empty());

    Click("options-install");
    ASSERT_TRUE(QTest::qWaitFor([] { return world->flow.installs.size() == 1; }, 10000));
    EXPECT_EQ(world->flow.installs.size(), 1u);
    const ThinSetupInstallArguments& sent = world->flow.installs[0];
    EXPECT_EQ(sent.installFolder, chosen);
    EXPECT_TRUE(sent.desktopShortcut && sent.startMenuShortcut && sent.autostart);
    EXPECT_TRUE(sent.telemetryOptOut);
    EXPECT_FALSE(sent.keepGamesUpToDate || sent.keepClientUpToDate || sent.betaOptIn);

    // Progress: the bar follows the flow; the first fact shows.
    ThinSetupInstallationProgress progress;
    progress.state = 1;
    progress.progressType = 2;
    progress.value = 42.0f;
    emit world->flow.installProgressUpdated(progress);
    ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-install-progress"); }, 10000));
    ASSERT_TRUE(WaitJs("document.getElementById('progress-bar').style.width==='42%'"));
    ASSERT_TRUE(WaitJs("document.getElementById('fact-text').textContent.length > 0"));
    // The facts of the table beside the program replace the built-in ones, in their numbers' order.
    EXPECT_EQ(RunJs("document.getElementById('fact-text').textContent").toString(),
              QStringLiteral("First fact beside the program"));
    Screenshot("page-install-progress");
}

// The update licence hides Back and its accept sends the choice; then the error page's flags.
TEST_F(PageTest, UpdateLicenceThenErrorPageFlags)
{
    emit world->flow.waitingForInstallArguments(WaitInfo(false, true));
    ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-mandatoryupdateoptions"); }, 10000));
    Screenshot("page-mandatoryupdateoptions");
    Click("update-once");
    ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-eula"); }, 10000));
    EXPECT_FALSE(Visible("eula-back"));
    EXPECT_TRUE(Visible("eula-decline"));
    Click("eula-accept");
    ASSERT_TRUE(QTest::qWaitFor([] { return world->flow.updates.size() == 1; }, 10000));
    EXPECT_TRUE(world->flow.updates[0].acceptUpdate);
    EXPECT_FALSE(world->flow.updates[0].autoUpdate);

    // The error page follows its flags: a cancelled elevation shows neither help nor retry.
    emit world->controller->displayCancellationWarning();
    emit world->flow.retryThinSetup();
    ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-starting"); }, 10000));
    ThinSetupError cancelled(ThinSetupError::kLaunchExecutableFailedUserCanceled);
    emit world->flow.ThinSetupController_error(cancelled);
    ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-error"); }, 10000));
    Screenshot("page-error");
    const QString text = RunJs("document.getElementById('page-error').innerText").toString();
    EXPECT_FALSE(text.contains("velmar_installer_") || text.contains("kairo_client_")) << qPrintable(text);
    EXPECT_FALSE(Visible("error-details"));
    EXPECT_FALSE(Visible("error-retry"));
    EXPECT_FALSE(Visible("error-launch-offline"));
    EXPECT_EQ(RunJs("document.getElementById('error-title').textContent").toString(),
              QCoreApplication::translate("ThinSetupUIController", "velmar_installer_error_uac_title"));

    // A retryable download error shows retry and the help block; retry goes back through the flow.
    emit world->flow.retryThinSetup();
    ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-starting"); }, 10000));
    ThinSetupError download(ThinSetupError::kDownloadError);
    download.retryable = 1;
    emit world->flow.ThinSetupController_error(download);
    ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-error"); }, 10000));
    ASSERT_TRUE(WaitJs("getComputedStyle(document.getElementById('error-retry')).display!=='none'"));
    EXPECT_TRUE(Visible("error-details"));
    EXPECT_FALSE(Visible("error-launch-offline"));
    Click("error-retry");
    ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-starting"); }, 10000));
}

// The page's texts: the translation function's markers, the allow-list of markup, and links that
// open through the program.
TEST_F(PageTest, TextsTranslationMarkupAndLinks)
{
    const struct {
        const char* script;
        const char* expected;
    } cases[] = {
        { "thinsetup.translate('test_markers', 'X')", "aXb%1c%d%e" },
        { "thinsetup.translate('test_markers', 'X', 'Y')", "aXbYc%d%e" },
        { "thinsetup.translate('test_markers')", "a%1b%2c%d%e" },
        { "thinsetup.translate('velmar_installer_welcome_message_branded', 'Game')", "Install Velmar to play Game." },
        { "thinsetup.translate('VELMAR_INSTALLER_WELCOME_MESSAGE_BRANDED')", "Install Velmar to play %1." },
        { "thinsetup.translate('velmar_installer_error_process_description', 'x')",
          "Please close the following program and try again: %" },
        { "thinsetup.translate('no_such_key', 'x')", "no_such_key" },
    };
    for (const auto& row : cases)
        EXPECT_EQ(RunJs(QString::fromLatin1(row.script)).toString(), QString::fromUtf8(row.expected)) << row.script;
    // The link in the learn-more text carries the about page and opens through the program.
    EXPECT_TRUE(RunJs("document.querySelector('#learn-more a').getAttribute('href')").toString().startsWith("https://"));

    // A text with markup outside the allow-list shows it as text and runs nothing; allowed tags
    // keep only their allowed attributes, and a script address never becomes a link.
    emit world->flow.waitingForInstallArguments(WaitInfo(true, false));
    ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-splash"); }, 10000));
    const QString heading = RunJs("document.querySelector('#page-splash h1').innerText").toString();
    EXPECT_TRUE(heading.contains("<img src=\"x\"")) << qPrintable(heading);
    EXPECT_TRUE(heading.contains("<script>")) << qPrintable(heading);
    EXPECT_EQ(RunJs("document.querySelectorAll('#page-splash h1 img, #page-splash h1 script').length").toInt(), 0);
    EXPECT_EQ(RunJs("document.querySelector('#page-splash h1 b').getAttribute('onclick')"), QVariant());
    EXPECT_EQ(RunJs("document.querySelector('#page-splash h1 b').className").toString(), QStringLiteral("x"));
    EXPECT_EQ(RunJs("document.querySelector('#page-splash h1 a').getAttribute('href')").toString(), QStringLiteral("#"));
    EXPECT_FALSE(RunJs("document.body.hasAttribute('data-owned')").toBool());

    // Links in the texts go to the program as "action-open-external-url", which hands them over.
    std::vector<QByteArray> opened;
    Velmar::Services::PlatformService::setUrlHandOverForTesting([&opened](const QByteArray& url) {
        opened.push_back(url);
        return true;
    });
    Click("#learn-more a");
    const bool handed = QTest::qWaitFor([&opened] { return !opened.empty(); }, 10000);
    Velmar::Services::PlatformService::setUrlHandOverForTesting({});
    ASSERT_TRUE(handed);
    EXPECT_EQ(opened[0], "https://www.velmar.com/about");
    EXPECT_EQ(Shown(), QStringLiteral("page-splash"));
}

} // namespace

