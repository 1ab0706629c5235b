#pragma once
// The caption of a frameless window. The title bar itself is an invisible child of the window's
// title-bar container; it builds its visible widgets into that container, its parent.

#include "UIToolkit/VelmarUIBase.h"
#include "UIToolkit/VelmarWindow.h"

#include <QVector>
#include <QWidget>

namespace Velmar {
namespace UIToolkit {

class VelmarTitlebarBase : public QWidget, public VelmarUIBase {
    Q_OBJECT

public:
    VelmarTitlebarBase(QWidget* parent, VelmarWindow* window);
    ~VelmarTitlebarBase() override;

    virtual void setDebugLabel(const QString& text) = 0;
    virtual void setTitleBarText(const QString& text) = 0;
    virtual void setTitleBarContent(QWidget* widget) = 0;
    virtual void setupButtonFunctionality(const QFlags<VelmarWindow::TitlebarItem>& items) = 0;
    virtual QVector<QObject*> buttons() const = 0;
    virtual void setSystemMenuEnabled(const bool& on) = 0;
    virtual void setActiveWindowStyle(const bool& active) = 0;
    virtual void setToolTipVisible(const bool&) {}
    virtual void setUserOnlineState(bool) {}
    virtual void setRAMState(bool) {}

    QString title() const { return mTitle; }

signals:
    void rejectWindow();
    void minimizeBtnClicked();
    void restoreBtnClicked();
    void maximizeBtnClicked();
    void zoomBtnClicked();
    void closeBtnClicked();
    void offlineModeBtnClicked();

protected slots:
    virtual bool showSystemMenu(bool show = true, int xPos = -1, int yPos = -1) = 0;

protected:
    QWidget* getSelf() override { return this; }
    QString& getElementStyleSheet() override;
    void prepForStyleReload() override;

    static QString mPrivateStyleSheet;

    QString mTitle;
    VelmarWindow* mWindow = nullptr;
    bool mSystemMenuEnabled = true;
    QWidget* mTitleBarContent = nullptr;
};

} // namespace UIToolkit
} // namespace Velmar
