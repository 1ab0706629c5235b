#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace Velmar {
namespace UIToolkit {
class VelmarWindow;
}
namespace ThinSetup {

class IThinSetupController;

// The licence text as it is printed: decoded by its HTML charset declaration (Latin-1 without
// one, UTF-8 when no codec results).
QString decodeEulaForPrint(const QByteArray& html);

// Owns the setup's one window, a product window whose content is the web view that shows the
// installer page, and the dialogs the page asks for: the folder picker and the licence print.
// GUI thread only; the UI controller reaches the dialogs through queued calls.
class ThinSetupViewController : public QObject {
    Q_OBJECT

public:
    // The flow is not owned; it is asked only for the licence text to print.
    ThinSetupViewController(QObject* parent, IThinSetupController* flow);
    ~ThinSetupViewController() override;

    // Builds the window and its web view, hidden and without a page, ahead of showMainWindow.
    void prepareMainWindow();
    // The first call loads the page (building the window unless it was prepared); every call
    // shows the window.
    void showMainWindow(const QString& address);
    // Only once the window exists.
    void showMinimized();

    UIToolkit::VelmarWindow* window() const { return mWindow; }

signals:
    void exitThinSetup();
    void cancelThinSetup();
    void verifyUserCanceledThinSetup();
    void chooseFolderFinished(QString folder);

public slots:
    void onLoadFinished(bool ok);

public:
    Q_INVOKABLE void showChooseFolderDialog(QString startFolder);
    Q_INVOKABLE void showPrintEulaDialog();

private:
    void createWindow();

    UIToolkit::VelmarWindow* mWindow = nullptr; // owned
    bool mPageLoaded = false;
    IThinSetupController* mFlow;
};

} // namespace ThinSetup
} // namespace Velmar
