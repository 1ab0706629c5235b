#pragma once
// A browser-style tab widget: a bar of equally wide tabs drawn by VelmarTab widgets, an add-tab
// button after the last tab, and a stack of pages, page i belonging to tab i. At most 15 tabs.

#include "UIToolkit/VelmarUIBase.h"

#include <QWidget>

class QIcon;
class QPushButton;
class QStackedWidget;

namespace Velmar {
namespace UIToolkit {

class VelmarTab;
class VelmarTabBar;

class VelmarTabWidget : public QWidget, public VelmarUIBase {
    Q_OBJECT

public:
    explicit VelmarTabWidget(QWidget* parent = nullptr);
    ~VelmarTabWidget() override;

    // Appends a page with a new tab and makes it current; ignored from 15 tabs on. The tab shows
    // its default title until setTabText.
    void addTab(QWidget* page, const QString& title);
    // A plain Qt tab showing `label`, without a VelmarTab.
    int insertTab(int index, QWidget* page, const QString& label);
    // Out-of-range indexes do nothing.
    void closeTab(int index);
    int count() const;
    int currentIndex() const;
    void setCurrentIndex(int index);
    int indexOf(QWidget* page) const;
    QWidget* widget(int index) const;
    // Empty for a tab without a VelmarTab.
    QString tabText(int index) const;
    void setTabText(int index, const QString& text);
    void setTabIcon(int index, const QIcon& icon);
    bool allowAddTab() const;
    void setTabBarVisible(bool visible);
    void setDocumentMode(bool on);
    void setDrawBase(bool on);
    void setExpanding(bool on);
    void setMovable(bool on);
    void setTabsClosable(bool on);
    void setUsesScrollButtons(bool on);
    VelmarTabBar* tabBar() const { return mTabBar; }

signals:
    void currentChanged(int index);
    void addTabClicked();
    void lastTabClosed();
    void tabClosed(int index);

private slots:
    void onTabMoved(int from, int to);
    void onTabCloseRequested(VelmarTab* tab);
    void onTabCloseRequested(int index);
    void onCurrentChanged(int index);
    void onEnterTab();
    void onLeaveTab();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QWidget* getSelf() override { return this; }
    QString& getElementStyleSheet() override;
    void prepForStyleReload() override;

private:
    void buildForm();
    void setTransparentBackground();
    void updateAddTabButtonPosition();

    static QString mPrivateStyleSheet;
    QWidget* tabs = nullptr;
    QWidget* tabBarContainer = nullptr;
    QPushButton* btnPlusTab = nullptr;
    VelmarTabBar* mTabBar = nullptr;
    QStackedWidget* mPages = nullptr;
};

} // namespace UIToolkit
} // namespace Velmar
