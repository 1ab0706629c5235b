#include "ThinSetup/util/ThinSetupViewController.h"

#include "ThinSetup/controllers/IThinSetupController.h"

#include "UIToolkit/VelmarMsgBox.h"
#include "UIToolkit/VelmarWebView.h"
#include "UIToolkit/VelmarWindow.h"
#include "UIToolkit/WebEngineModule.h"
#include "services/platform/ServiceUtilsFileDialogs.h"

#include <QCoreApplication>
#include <QFile>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextCodec>
#include <QTextDocument>
#include <QUrl>

namespace Velmar {
namespace ThinSetup {

namespace {

using UIToolkit::VelmarWindow;

constexpr int kWindowWidth = 808;
constexpr int kWindowHeight = 659;

QString translated(const char* key)
{
    return QCoreApplication::translate("ThinSetupViewController", key);
}

} // namespace

QString decodeEulaForPrint(const QByteArray& html)
{
    QTextCodec* codec = QTextCodec::codecForHtml(html, QTextCodec::codecForName("ISO-8859-1"));
    if (!codec)
        codec = QTextCodec::codecForName("UTF-8");
    return codec->toUnicode(html);
}

ThinSetupViewController::ThinSetupViewController(QObject* parent, IThinSetupController* flow)
    : QObject(parent), mFlow(flow)
{
}

VELMAR_CALLS_WEB_VIEW ThinSetupViewController::~ThinSetupViewController()
{
    // The window goes now, with its web view and page: a deferred delete would never run once the
    // event loop is over, and a page that outlives the application brings the web engine down as
    // the process exits.
    if (mWindow) {
        mWindow->disconnect();
        disconnect(mWindow, nullptr, this, nullptr);
        if (UIToolkit::VelmarWebView* web = mWindow->webview())
            if (QWidget* view = web->webviewWidget())
                view->disconnect(this);
        delete mWindow;
        mWindow = nullptr;
    }
}

VELMAR_CALLS_WEB_VIEW void ThinSetupViewController::createWindow()
{
    mWindow = new VelmarWindow(QFlags<VelmarWindow::TitlebarItem>(VelmarWindow::Minimize | VelmarWindow::Close),
                               nullptr, VelmarWindow::WebView, QDialogButtonBox::NoButton, VelmarWindow::Window,
                               VelmarWindow::Normal);
    connect(mWindow, &QDialog::rejected, this, &ThinSetupViewController::verifyUserCanceledThinSetup);
    // Without the web engine (it could not be loaded, as logged) the window stays empty.
    UIToolkit::VelmarWebView* web = mWindow->webview();
    if (web)
        web->webviewWidget()->setContextMenuPolicy(Qt::NoContextMenu);
    mWindow->setAttribute(Qt::WA_DeleteOnClose, false);
    mWindow->setTitleBarText(QStringLiteral("Velmar"));
    if (web)
        web->setIsContentSize(false);
    mWindow->setFixedSize(kWindowWidth, kWindowHeight);
    if (!web)
        return;
    web->setHasSpinner(true);
    web->setNewPage();
    // By name: the web engine's classes are the module's (UIToolkit/WebEngineModule.h).
    connect(web->webviewWidget(), SIGNAL(loadFinished(bool)), this, SLOT(onLoadFinished(bool)));
}

void ThinSetupViewController::prepareMainWindow()
{
    if (!mWindow)
        createWindow();
}

VELMAR_CALLS_WEB_VIEW void ThinSetupViewController::showMainWindow(const QString& address)
{
    if (!mWindow)
        createWindow();
    if (!mPageLoaded) {
        mPageLoaded = true;
        if (UIToolkit::VelmarWebView* web = mWindow->webview())
            web->load(QUrl(address));
    }
    mWindow->showWindow(QPoint(0, 0));
}

void ThinSetupViewController::showMinimized()
{
    if (mWindow)
        mWindow->showMinimized();
}

VELMAR_CALLS_WEB_VIEW void ThinSetupViewController::onLoadFinished(bool ok)
{
    if (ok || !mWindow || !mWindow->webview())
        return;
    // Loaded already: the window's web view came from it.
    const UIToolkit::WebEngineModuleFactory* module = UIToolkit::WebEngineModule();
    QFile file(QStringLiteral(":/Resources/html/errorPage.html"));
    QString page;
    if (file.open(QIODevice::ReadOnly))
        page = QString::fromUtf8(file.readAll());
    page = page.arg(module->errorStyleSheet(true), QStringLiteral("Error Loading Webpage"), QStringLiteral(":("),
                    QStringLiteral("Velmar"));
    mWindow->webview()->setHtml(page, QUrl());
}

void ThinSetupViewController::showChooseFolderDialog(QString startFolder)
{
    const QString folder = Velmar::Services::GetExistingDirectory(
        mWindow, translated("velmar_installer_open_directory"), startFolder,
        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    emit chooseFolderFinished(folder);
}

void ThinSetupViewController::showPrintEulaDialog()
{
    QByteArray licence;
    if (!mFlow || !mFlow->getEulaText(licence)) {
        VelmarWindow::alert(UIToolkit::VelmarMsgBox::Error, translated("velmar_installer_error_title"),
                            translated("velmar_installer_error_description"), translated("velmar_installer_continue"),
                            translated("velmar_installer_error_title"), QPoint(0, 0));
        return;
    }
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setOutputFormat(QPrinter::NativeFormat);
    QPrintDialog dialog(&printer, nullptr);
    if (dialog.exec() != QDialog::Accepted)
        return;
    QTextDocument document;
    document.setHtml(decodeEulaForPrint(licence));
    printer.setFullPage(true);
    document.print(&printer);
}

} // namespace ThinSetup
} // namespace Velmar
