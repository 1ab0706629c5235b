// The setup window on the X server: one window and one page load however often it is prepared or
// shown, the title bar's close asking for the warning, the static error page without a server, the
// folder picker driven by keys, and the licence printed to PDF through the print dialog.

#include "ThinSetup/controllers/IThinSetupController.h"
#include "thinsetup/support/LicenceFlow.h"
#include "ThinSetup/util/ThinSetupViewController.h"

#include "UIToolkit/VelmarTitlebarWin.h"
#include "UIToolkit/VelmarWebView.h"
#include "UIToolkit/VelmarWindow.h"
#include "helpers/HttpTestServer.h"
#include "services/common/VelmarTranslator.h"
#include "uitoolkit/support/FolderDialog.h"
#include "uitoolkit/support/UiTestSupport.h"
#include "uitoolkit/support/PageScript.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QPrinter>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <atomic>
#include <functional>
#include <memory>

static void initSetupResources()
{
    Q_INIT_RESOURCE(ThinSetup);
    Q_INIT_RESOURCE(ThinSetupPage);
}

using namespace Velmar::ThinSetup;
using Velmar::UIToolkit::VelmarWindow;

namespace {

using ThinSetupTest::LicenceFlow;

using VelmarUiTest::RunJs;

QWebEngineView* PageView(ThinSetupViewController& controller)
{
    return controller.window()->webview()->webview();
}

// The installer page's address answers a small page and counts its requests.
void serveInstallerPage(VelmarTest::HttpTestServer& server, std::atomic<int>& requests)
{
    server.route("GET", "/static/thinsetup/", [&requests](const VelmarTest::HttpRequest&) {
        ++requests;
        VelmarTest::HttpResponse response;
        VelmarTest::setHeader(response.headers, "Content-Type", "text/html; charset=utf-8");
        response.body = "<html><body>installer</body></html>";
        return response;
    });
}

// Runs `act` on the modal widget of type T once it is up, from inside the dialog's own event loop.
template <typename T>
void WhenModal(std::function<void(T*)> act)
{
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* modal = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(modal);
        }
    });
    timer->start();
}

class ViewControllerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        initSetupResources();
        VelmarUiTest::InitToolkit();
    }
};

TEST_F(ViewControllerTest, SecondShowNeitherRecreatesNorReloads)
{
    VelmarTest::HttpTestServer server;
    std::atomic<int> requests { 0 };
    serveInstallerPage(server, requests);
    ThinSetupViewController controller(nullptr, nullptr);
    EXPECT_EQ(controller.window(), nullptr);
    controller.showMinimized(); // nothing to minimise yet
    EXPECT_EQ(controller.window(), nullptr);
    controller.showMainWindow(server.url(QStringLiteral("/static/thinsetup/")).toString());
    VelmarWindow* window = controller.window();
    ASSERT_NE(window, nullptr);
    QSignalSpy finished(PageView(controller), &QWebEngineView::loadFinished);
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_TRUE(finished.first().first().toBool());
    controller.showMainWindow(server.url(QStringLiteral("/static/thinsetup/")).toString());
    EXPECT_EQ(controller.window(), window);
    EXPECT_EQ(requests.load(), 1);
    EXPECT_EQ(window->size(), QSize(808, 659));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Velmar"));
    EXPECT_EQ(PageView(controller)->contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_FALSE(window->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_FALSE(window->webview()->isContentSize());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(RunJs(PageView(controller)->page(), "document.body.innerText").toString(), QStringLiteral("installer"));
}

// The window made ahead of its need stays hidden and asks for nothing until it is shown; the show
// then loads the page once, in that same window.
TEST_F(ViewControllerTest, APreparedWindowLoadsItsPageOnlyWhenShown)
{
    VelmarTest::HttpTestServer server;
    std::atomic<int> requests { 0 };
    serveInstallerPage(server, requests);
    ThinSetupViewController controller(nullptr, nullptr);
    controller.prepareMainWindow();
    VelmarWindow* window = controller.window();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(PageView(controller)->url().isEmpty());
    controller.prepareMainWindow();
    EXPECT_EQ(controller.window(), window);

    QSignalSpy finished(PageView(controller), &QWebEngineView::loadFinished);
    controller.showMainWindow(server.url(QStringLiteral("/static/thinsetup/")).toString());
    EXPECT_EQ(controller.window(), window);
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_TRUE(finished.first().first().toBool());
    EXPECT_EQ(requests.load(), 1);
    EXPECT_EQ(window->size(), QSize(808, 659));
    EXPECT_EQ(PageView(controller)->contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_EQ(RunJs(PageView(controller)->page(), "document.body.innerText").toString(), QStringLiteral("installer"));
}

TEST_F(ViewControllerTest, EachTitleBarCloseAsksForTheWarningOnce)
{
    ThinSetupViewController controller(nullptr, nullptr);
    controller.showMainWindow(QStringLiteral("about:blank"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.window()));
    QSignalSpy verify(&controller, &ThinSetupViewController::verifyUserCanceledThinSetup);
    auto* titlebar = qobject_cast<Velmar::UIToolkit::VelmarTitlebarWin*>(controller.window()->titlebar());
    ASSERT_NE(titlebar, nullptr);
    for (int click = 1; click <= 2; ++click) {
        QTest::mouseClick(titlebar->form()->btnClose, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return verify.count() >= click; }, 10000));
        QCoreApplication::processEvents();
        EXPECT_EQ(verify.count(), click);
        controller.window()->showWindow(QPoint(0, 0));
    }
}

TEST_F(ViewControllerTest, WithoutAServerTheStaticErrorPageShowsCentred)
{
    // A loopback port that nobody listens on: the connection is refused at once.
    quint16 port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    ThinSetupViewController controller(nullptr, nullptr);
    controller.showMainWindow(QStringLiteral("http://127.0.0.1:%1/static/thinsetup/").arg(port));
    QWebEnginePage* page = PageView(controller)->page();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return RunJs(page, "document.body ? document.body.innerText : ''").toString().contains("Error Loading Webpage"); },
        60000));
    const QString text = RunJs(page, "document.body.innerText").toString();
    EXPECT_TRUE(text.contains(":(")) << qPrintable(text);
    EXPECT_FALSE(text.contains("%")) << qPrintable(text);
    EXPECT_EQ(RunJs(page, "getComputedStyle(document.querySelector('h1.VelmarLabelDialogTitle')).textAlign").toString(),
              QStringLiteral("center"));
    EXPECT_EQ(RunJs(page, "getComputedStyle(document.querySelector('p.VelmarLabelDialogDescription')).textAlign").toString(),
              QStringLiteral("center"));
}

TEST_F(ViewControllerTest, FolderPickerAnswersThePathOrNothing)
{
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("Games")));
    ThinSetupViewController controller(nullptr, nullptr);
    controller.showMainWindow(QStringLiteral("about:blank"));
    QSignalSpy chosen(&controller, &ThinSetupViewController::chooseFolderFinished);

    const QString games = root.path() + QStringLiteral("/Games");
    QString caption;
    VelmarUiTest::AnswerFolderDialog(games, [&caption](QFileDialog* dialog) { caption = dialog->windowTitle(); });
    controller.showChooseFolderDialog(root.path());
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(QDir(chosen.at(0).at(0).toString()), QDir(games)) << qPrintable(chosen.at(0).at(0).toString());
    EXPECT_EQ(caption, QStringLiteral("velmar_installer_open_directory")); // no translator installed

    WhenModal<QFileDialog>([](QFileDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
    controller.showChooseFolderDialog(root.path());
    ASSERT_EQ(chosen.count(), 2);
    EXPECT_TRUE(chosen.at(1).at(0).toString().isEmpty());
}

TEST_F(ViewControllerTest, LicencePrintsToPdfInItsOwnCharset)
{
    QTemporaryDir dir;
    const QString licence = dir.filePath(QStringLiteral("eula.html"));
    {
        QFile file(licence);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\"></head>"
                   "<body><p>Licence caf\xe9 terms \x93quoted\x94</p></body></html>");
    }
    LicenceFlow flow;
    flow.setLicence(licence);
    ThinSetupViewController controller(nullptr, &flow);
    const QString pdf = dir.filePath(QStringLiteral("licence.pdf"));
    bool sawDialog = false;
    WhenModal<QPrintDialog>([&](QPrintDialog* dialog) {
        sawDialog = true;
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("filename"));
        if (name)
            name->setText(pdf);
        dialog->printer()->setOutputFileName(pdf);
        dialog->accept();
    });
    controller.showPrintEulaDialog();
    ASSERT_TRUE(sawDialog);
    ASSERT_TRUE(QFile::exists(pdf));
    QProcess text;
    text.start(QStringLiteral("pdftotext"), { QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-") });
    ASSERT_TRUE(text.waitForFinished(20000));
    const QString printed = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(printed.contains(QString::fromUtf8("Licence café terms “quoted”"))) << qPrintable(printed);

    // A cancelled dialog prints nothing.
    QFile::remove(pdf);
    WhenModal<QPrintDialog>([](QPrintDialog* dialog) { dialog->reject(); });
    controller.showPrintEulaDialog();
    EXPECT_FALSE(QFile::exists(pdf));
}

TEST_F(ViewControllerTest, DecodingForPrintFollowsTheDeclaredCharset)
{
    const struct {
        QByteArray html;
        QString text;
    } cases[] = {
        { "<meta charset=\"utf-8\"><p>caf\xc3\xa9</p>", QString::fromUtf8("café") },
        { "<p>caf\xe9</p>", QString::fromUtf8("café") }, // no declaration: Latin-1
        { "<meta charset=\"windows-1252\"><p>\x80</p>", QString::fromUtf8("€") },
        { "<meta charset=\"no-such-codec\"><p>caf\xe9</p>", QString::fromUtf8("café") },
    };
    for (const auto& row : cases)
        EXPECT_TRUE(decodeEulaForPrint(row.html).contains(row.text)) << row.html.constData();
}

TEST_F(ViewControllerTest, WithoutALicenceTheTranslatedAlertShows)
{
    VelmarTranslator translator;
    ASSERT_TRUE(translator.loadLocale(QStringLiteral(":/Resources/lang/ThinSetupStrings_"), QStringLiteral("de_DE"),
                                      QStringLiteral(".xml")));
    QCoreApplication::installTranslator(&translator);
    for (bool withFlow : { false, true }) {
        LicenceFlow flow; // no licence file: getEulaText fails
        ThinSetupViewController controller(nullptr, withFlow ? &flow : nullptr);
        QStringList texts;
        WhenModal<VelmarWindow>([&texts](VelmarWindow* alert) {
            for (QLabel* label : alert->findChildren<QLabel*>())
                texts << label->text();
            for (QAbstractButton* button : alert->findChildren<QAbstractButton*>())
                texts << button->text();
            texts << alert->windowTitle();
            alert->reject();
        });
        controller.showPrintEulaDialog();
        const QString all = texts.join(QLatin1Char('|'));
        EXPECT_TRUE(all.contains(QString::fromUtf8("Installationsfehler"))) << qPrintable(all);
        EXPECT_TRUE(all.contains(QString::fromUtf8("Bei der Installation von Velmar ist ein Fehler aufgetreten"))) << qPrintable(all);
        EXPECT_TRUE(all.contains(QString::fromUtf8("Weiter"))) << qPrintable(all);
        EXPECT_FALSE(all.contains(QStringLiteral("velmar_installer_"))) << qPrintable(all);
    }
    QCoreApplication::removeTranslator(&translator);
}

} // namespace
