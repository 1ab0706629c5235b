#include "UIToolkit/VelmarTabWidget.h"

#include "UIToolkit/VelmarTab.h"
#include "UIToolkit/VelmarTabBar.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

namespace Velmar {
namespace UIToolkit {

QString VelmarTabWidget::mPrivateStyleSheet;

VelmarTabWidget::VelmarTabWidget(QWidget* parent)
    : QWidget(parent)
{
    buildForm();
    setVelmarElementName(QStringLiteral("VelmarTabWidget"), QString());
    m_children.append(this);
    mTabBar = new VelmarTabBar(tabBarContainer);
    tabBarContainer->layout()->addWidget(mTabBar);
    btnPlusTab->setParent(mTabBar);
    setTransparentBackground();
    mTabBar->setAddButtonWidth(btnPlusTab->width());
    connect(mTabBar, &QTabBar::currentChanged, mPages, &QStackedWidget::setCurrentIndex);
    connect(mTabBar, &QTabBar::currentChanged, this, &VelmarTabWidget::onCurrentChanged);
    connect(mTabBar, &QTabBar::tabMoved, this, &VelmarTabWidget::onTabMoved);
    connect(btnPlusTab, &QPushButton::clicked, this, &VelmarTabWidget::addTabClicked);
}

VelmarTabWidget::~VelmarTabWidget() { removeElementFromChildList(this); }

void VelmarTabWidget::buildForm()
{
    resize(528, 429);
    setWindowTitle(QCoreApplication::translate("VelmarTabWidget", "Form"));
    btnPlusTab = new QPushButton(this);
    btnPlusTab->setObjectName(QStringLiteral("btnPlusTab"));
    btnPlusTab->setGeometry(0, 0, 26, 22);
    btnPlusTab->setFixedSize(26, 22);
    btnPlusTab->setFlat(true);
    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    tabs = new QWidget(this);
    tabs->setObjectName(QStringLiteral("tabs"));
    auto* verticalLayout2 = new QVBoxLayout(tabs);
    verticalLayout2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout2->setSpacing(0);
    verticalLayout2->setContentsMargins(0, 0, 0, 0);
    verticalLayout2->addItem(new QSpacerItem(1, 3, QSizePolicy::Minimum, QSizePolicy::Fixed));
    auto* container = new QFrame(tabs);
    container->setObjectName(QStringLiteral("tabBarContainer"));
    container->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    container->setMinimumSize(27, 27);
    container->setMaximumSize(16777215, 27);
    container->setFrameShadow(QFrame::Raised);
    tabBarContainer = container;
    auto* horizontalLayout = new QHBoxLayout(tabBarContainer);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    verticalLayout2->addWidget(tabBarContainer);
    verticalLayout->addWidget(tabs);
    mPages = new QStackedWidget(this);
    mPages->setObjectName(QStringLiteral("stackedWidget"));
    verticalLayout->addWidget(mPages);
}

void VelmarTabWidget::setTransparentBackground()
{
    QPalette transparent(QColor(0, 0, 0, 0));
    mTabBar->setPalette(transparent);
    setPalette(transparent);
}

void VelmarTabWidget::addTab(QWidget* page, const QString& /*title: the tab shows its default title*/)
{
    if (mTabBar->count() > VelmarTabBar::MAX_TABS - 1)
        return;
    mPages->addWidget(page);
    auto* tab = new VelmarTab();
    tab->setProperty("state", QStringLiteral("active"));
    tab->setStyle(QApplication::style());
    connect(tab, &VelmarTab::closeRequested, this, qOverload<VelmarTab*>(&VelmarTabWidget::onTabCloseRequested));
    connect(tab, &VelmarTab::enterTab, this, &VelmarTabWidget::onEnterTab);
    connect(tab, &VelmarTab::leaveTab, this, &VelmarTabWidget::onLeaveTab);
    const int index = mTabBar->addTab(QString());
    mTabBar->setTabButton(index, QTabBar::LeftSide, tab);
    mTabBar->causeResize();
    mTabBar->setCurrentIndex(index);
}

int VelmarTabWidget::insertTab(int index, QWidget* page, const QString& label)
{
    const int inserted = mTabBar->insertTab(index, label);
    mPages->insertWidget(index, page);
    return inserted;
}

void VelmarTabWidget::closeTab(int index)
{
    if (index >= 0 && index < count())
        onTabCloseRequested(index);
}

int VelmarTabWidget::count() const { return mTabBar->count(); }

int VelmarTabWidget::currentIndex() const { return mTabBar->currentIndex(); }

void VelmarTabWidget::setCurrentIndex(int index) { mTabBar->setCurrentIndex(index); }

int VelmarTabWidget::indexOf(QWidget* page) const { return mPages->indexOf(page); }

QWidget* VelmarTabWidget::widget(int index) const { return mPages->widget(index); }

QString VelmarTabWidget::tabText(int index) const { return mTabBar->tabButtonText(index); }

void VelmarTabWidget::setTabText(int index, const QString& text) { mTabBar->setTabButtonText(index, text); }

void VelmarTabWidget::setTabIcon(int index, const QIcon& icon) { mTabBar->setTabButtonIcon(index, icon); }

bool VelmarTabWidget::allowAddTab() const { return count() < VelmarTabBar::MAX_TABS; }

void VelmarTabWidget::setTabBarVisible(bool visible)
{
    tabs->setVisible(visible);
    btnPlusTab->setVisible(visible);
}

void VelmarTabWidget::setDocumentMode(bool on) { mTabBar->setDocumentMode(on); }
void VelmarTabWidget::setDrawBase(bool on) { mTabBar->setDrawBase(on); }
void VelmarTabWidget::setExpanding(bool on) { mTabBar->setExpanding(on); }
void VelmarTabWidget::setMovable(bool on) { mTabBar->setMovable(on); }
void VelmarTabWidget::setTabsClosable(bool on) { mTabBar->setTabsClosable(on); }
void VelmarTabWidget::setUsesScrollButtons(bool on) { mTabBar->setUsesScrollButtons(on); }

void VelmarTabWidget::onTabMoved(int from, int to)
{
    const bool blocked = mPages->blockSignals(true);
    QWidget* page = mPages->widget(from);
    mPages->removeWidget(page);
    mPages->insertWidget(to, page);
    mPages->blockSignals(blocked);
}

void VelmarTabWidget::onTabCloseRequested(VelmarTab* tab)
{
    for (int i = 0; i < mTabBar->count(); ++i) {
        if (mTabBar->tabButton(i, QTabBar::LeftSide) != tab)
            continue;
        tab->setParent(nullptr);
        onTabCloseRequested(i);
        return;
    }
}

void VelmarTabWidget::onTabCloseRequested(int index)
{
    QWidget* page = mPages->widget(index);
    mPages->removeWidget(page);
    delete page;
    mTabBar->removeTab(index);
    mTabBar->causeResize();
    emit tabClosed(index);
    if (mTabBar->count() == 0)
        emit lastTabClosed();
}

void VelmarTabWidget::onCurrentChanged(int index)
{
    for (int i = 0; i < mTabBar->count(); ++i) {
        if (VelmarTab* tab = mTabBar->velmarTab(i)) {
            tab->setProperty("state", i == index ? QStringLiteral("active") : QStringLiteral("normal"));
            tab->setStyle(QApplication::style());
        }
    }
    emit currentChanged(index);
    mTabBar->causeResize();
}

void VelmarTabWidget::onEnterTab() { mTabBar->causeResize(); }

void VelmarTabWidget::onLeaveTab() { mTabBar->causeResize(); }

void VelmarTabWidget::updateAddTabButtonPosition()
{
    const int last = mTabBar->count() - 1;
    const int bottom = last >= 0 ? mTabBar->tabRect(last).bottom() : mTabBar->height() - 1;
    btnPlusTab->move(mTabBar->sizeHint().width() + 4, bottom - btnPlusTab->height() + 1);
    btnPlusTab->setEnabled(mTabBar->count() < VelmarTabBar::MAX_TABS);
}

bool VelmarTabWidget::event(QEvent* e)
{
    VelmarUIBase::event(e);
    return QWidget::event(e);
}

void VelmarTabWidget::paintEvent(QPaintEvent* e)
{
    updateAddTabButtonPosition();
    VelmarUIBase::paintEvent(e);
    QWidget::paintEvent(e);
}

QString& VelmarTabWidget::getElementStyleSheet()
{
    if (mPrivateStyleSheet.isEmpty())
        mPrivateStyleSheet = loadPrivateStyleSheet(mStyleSheetPath, mElementName, mSubElementName);
    return mPrivateStyleSheet;
}

void VelmarTabWidget::prepForStyleReload() { mPrivateStyleSheet.clear(); }

} // namespace UIToolkit
} // namespace Velmar
