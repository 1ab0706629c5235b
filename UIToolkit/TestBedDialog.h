#pragma once
// The developers' test bed: every control of the toolkit on the pages of a tab widget, in its
// characteristic states, and buttons that open sample windows.

#include <QPointer>
#include <QWidget>

namespace Velmar {
namespace UIToolkit {
class VelmarWindow;
}
} // namespace Velmar

struct TestBedDialogForm;

class TestBedDialog : public QWidget {
    Q_OBJECT

public:
    explicit TestBedDialog(QWidget* parent = nullptr);
    ~TestBedDialog() override;

    // The last sample window opened, while it exists.
    Velmar::UIToolkit::VelmarWindow* sampleWindow() const { return mWindow; }

signals:
    void closeDialog();

public slots:
    void normalClicked();
    void validClicked();
    void validatingClicked();
    void invalidClicked();
    void windowMsgBoxClicked();
    void windowScrollClicked();
    void windowScrollMsgBoxClicked();
    void windowWebViewClicked();
    void searchBoxClicked();
    void onShowHideErrorBanner();
    void onShowHideMsgBanner();

private:
    void setupValidationContainers();
    void showValidation(int status, const QString& editText);
    // A sample window with the test bed's title-bar items, closed by its rejected() signal.
    Velmar::UIToolkit::VelmarWindow* openSample(int contentTemplate, int buttons, QWidget* content,
                                                const QString& title);

    TestBedDialogForm* mUi = nullptr;
    // Sample windows delete themselves when closed.
    QPointer<Velmar::UIToolkit::VelmarWindow> mWindow;
};
