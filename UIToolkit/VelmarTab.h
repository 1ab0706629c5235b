#pragma once
// The visible body of one tab: icon, title and close button, with the tab's state ("normal",
// "hover", "active") as a property its sheet selects on.

#include "UIToolkit/VelmarUIBase.h"

#include <QWidget>

class QHBoxLayout;
class QIcon;
class QSpacerItem;

namespace Velmar {
namespace UIToolkit {

class VelmarLabel;
class VelmarTabCloseButton;
class VelmarTabIcon;

class VelmarTab : public QWidget, public VelmarUIBase {
    Q_OBJECT

public:
    explicit VelmarTab(QWidget* parent = nullptr);
    ~VelmarTab() override;

    void setText(const QString& text);
    QString text() const;
    void setIcon(const QIcon& icon);
    QFont labelFont() const;
    int labelWidth() const;
    VelmarTabCloseButton* closeButton() const { return btnClose; }
    VelmarTabIcon* iconButton() const { return btnIcon; }
    void setCloseButtonVisible(bool visible);
    void setIconVisible(bool visible);
    // Without a title the first spacer widens and the icon sits in the middle.
    void setTitleVisible(bool visible);

signals:
    void closeRequested(VelmarTab* tab);
    void enterTab();
    void leaveTab();

protected slots:
    void onCloseButtonClicked();

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QWidget* getSelf() override { return this; }
    QString& getElementStyleSheet() override;
    void prepForStyleReload() override;

private:
    void buildForm();
    void setState(const QString& state);

    static QString mPrivateStyleSheet;
    QHBoxLayout* horizontalLayout = nullptr;
    VelmarTabIcon* btnIcon = nullptr;
    QSpacerItem* firstSpacer = nullptr;
    VelmarLabel* lblTitle = nullptr;
    VelmarTabCloseButton* btnClose = nullptr;
};

} // namespace UIToolkit
} // namespace Velmar
