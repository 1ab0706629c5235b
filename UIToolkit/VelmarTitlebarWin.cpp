#include "UIToolkit/VelmarTitlebarWin.h"

#include "oslayer/desktop/SystemMenu.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>

namespace Velmar {
namespace UIToolkit {

namespace {

QPushButton* WindowButton(QWidget* parent, const char* name)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedSize(26, 21);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

void Repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

} // namespace

void VelmarTitlebarWinForm::setupUi(QWidget* container)
{
    titlebarLayout = new QHBoxLayout(container);
    titlebarLayout->setObjectName(QStringLiteral("titlebarLayout"));
    titlebarLayout->setSpacing(0);
    titlebarLayout->setContentsMargins(8, 1, 0, 0);
    windowIcon = new QPushButton(container);
    windowIcon->setObjectName(QStringLiteral("windowIcon"));
    windowIcon->setCheckable(true);
    windowIcon->setFlat(true);
    windowIcon->setFocusPolicy(Qt::NoFocus);
    titlebarLayout->addWidget(windowIcon);
    menuContainer = new QFrame(container);
    menuContainer->setObjectName(QStringLiteral("menuContainer"));
    menuContainer->setFrameShape(QFrame::NoFrame);
    menuContainerLayout = new QHBoxLayout(menuContainer);
    menuContainerLayout->setObjectName(QStringLiteral("menuContainerLayout"));
    menuContainerLayout->setSpacing(0);
    menuContainerLayout->setContentsMargins(0, 0, 0, 0);
    titlebarLayout->addWidget(menuContainer);
    horizontalSpacer = new QSpacerItem(0, 1, QSizePolicy::Fixed, QSizePolicy::Minimum);
    titlebarLayout->addItem(horizontalSpacer);
    lblWindowTitle = new QLabel(container);
    lblWindowTitle->setObjectName(QStringLiteral("lblWindowTitle"));
    lblWindowTitle->setTextFormat(Qt::PlainText);
    lblWindowTitle->setAlignment(Qt::AlignCenter);
    // The title is elided to the room it gets, never the other way round.
    lblWindowTitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titlebarLayout->addWidget(lblWindowTitle, 1);
    lblDebugMode = new QLabel(container);
    lblDebugMode->setObjectName(QStringLiteral("lblDebugMode"));
    lblDebugMode->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    titlebarLayout->addWidget(lblDebugMode);
    btnOfflineMode = new QPushButton(container);
    btnOfflineMode->setObjectName(QStringLiteral("btnOfflineMode"));
    btnOfflineMode->setFlat(true);
    btnOfflineMode->setCursor(Qt::PointingHandCursor);
    btnOfflineMode->setFocusPolicy(Qt::NoFocus);
    titlebarLayout->addWidget(btnOfflineMode);
    btnRAMMode = new QPushButton(container);
    btnRAMMode->setObjectName(QStringLiteral("btnRAMMode"));
    btnRAMMode->setFlat(true);
    btnRAMMode->setFocusPolicy(Qt::NoFocus);
    titlebarLayout->addWidget(btnRAMMode);
    buttonContainer = new QWidget(container);
    buttonContainer->setObjectName(QStringLiteral("buttonContainer"));
    buttonContainer->setMinimumSize(22, 0);
    horizontalLayout = new QHBoxLayout(buttonContainer);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    btnMinimize = WindowButton(buttonContainer, "btnMinimize");
    btnMaximize = WindowButton(buttonContainer, "btnMaximize");
    btnRestore = WindowButton(buttonContainer, "btnRestore");
    btnClose = WindowButton(buttonContainer, "btnClose");
    horizontalLayout->addWidget(btnMinimize);
    horizontalLayout->addWidget(btnMaximize);
    horizontalLayout->addWidget(btnRestore);
    horizontalLayout->addWidget(btnClose);
    titlebarLayout->addWidget(buttonContainer);
    container->resize(567, 35);
    container->setFixedHeight(35);
    retranslateUi();
}

void VelmarTitlebarWinForm::retranslateUi()
{
    const char* context = "VelmarTitlebarWin";
    lblWindowTitle->setText(QCoreApplication::translate(context, "application_name"));
    lblDebugMode->setText(QString());
    btnOfflineMode->setText(QCoreApplication::translate(context, "kairo_client_offline_mode"));
    btnRAMMode->setText(QCoreApplication::translate(context, "kairo_client_ram_mode"));
    btnMinimize->setToolTip(QCoreApplication::translate(context, "kairo_client_minimize"));
    btnMaximize->setToolTip(QCoreApplication::translate(context, "kairo_client_maximize"));
    btnRestore->setToolTip(QCoreApplication::translate(context, "kairo_client_restore_down"));
    btnClose->setToolTip(QCoreApplication::translate(context, "kairo_client_close"));
}

VelmarTitlebarWin::VelmarTitlebarWin(QWidget* parent, VelmarWindow* window)
    : VelmarTitlebarBase(parent, window)
    , mUi(new VelmarTitlebarWinForm)
{
    hide();
    setVelmarElementName(QStringLiteral("VelmarTitlebarWin"), QString());
    if (parent) {
        parent->setObjectName(QStringLiteral("VelmarTitlebarWin"));
        mUi->setupUi(parent);
        parent->installEventFilter(this);
    }
    // The container carries the look; this widget is never shown, so it is never polished.
    getElementStyleSheet();
    if (!parent)
        return;
    mTitle = mUi->lblWindowTitle->text();
    mUi->lblDebugMode->setMaximumWidth(0);
    mUi->lblDebugMode->hide();
    mUi->windowIcon->installEventFilter(this);
    if (mSystemMenuEnabled)
        connect(mUi->windowIcon, &QPushButton::toggled, this, [this](bool show) { showSystemMenu(show); });
    connect(mUi->btnOfflineMode, &QPushButton::clicked, this, &VelmarTitlebarBase::offlineModeBtnClicked);
    connect(mUi->btnMinimize, &QPushButton::clicked, this, &VelmarTitlebarBase::minimizeBtnClicked);
    connect(mUi->btnMaximize, &QPushButton::clicked, this, &VelmarTitlebarBase::maximizeBtnClicked);
    connect(mUi->btnRestore, &QPushButton::clicked, this, &VelmarTitlebarBase::restoreBtnClicked);
    connect(mUi->btnClose, &QPushButton::clicked, this, &VelmarTitlebarBase::closeBtnClicked);
}

VelmarTitlebarWin::~VelmarTitlebarWin() { delete mUi; }

void VelmarTitlebarWin::setupButtonFunctionality(const QFlags<VelmarWindow::TitlebarItem>& items)
{
    QWidget* container = parentWidget();
    if (!container)
        return;
    container->setUpdatesEnabled(false);
    mUi->buttonContainer->setMinimumSize(0, 0);
    mUi->buttonContainer->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    mUi->windowIcon->setVisible(items.testFlag(VelmarWindow::Icon));
    mUi->btnMinimize->setVisible(items.testFlag(VelmarWindow::Minimize));
    mUi->btnMaximize->setVisible(items.testFlag(VelmarWindow::Maximize));
    mUi->btnRestore->setVisible(false);
    mUi->btnClose->setEnabled(items.testFlag(VelmarWindow::Close));
    mOfflineModeEnabled = items.testFlag(VelmarWindow::OfflineMode);
    mUi->btnOfflineMode->hide();
    mUi->btnOfflineMode->setText(tr("kairo_client_offline_mode_message_title"));
    mRAMModeEnabled = items.testFlag(VelmarWindow::RAMMode);
    mUi->btnRAMMode->hide();
    mUi->btnRAMMode->setText(tr("velmar_restricted_access_message_title"));
    setTitleBarText(mTitle);
    container->setUpdatesEnabled(true);
}

void VelmarTitlebarWin::setTitleBarText(const QString& text)
{
    mTitle = text;
    if (QWidget* container = parentWidget()) {
        mUi->titlebarLayout->activate();
        int width = mUi->buttonContainer->width();
        if (mUi->windowIcon->isVisibleTo(container))
            width -= mUi->windowIcon->width();
        if (mUi->menuContainer->isVisibleTo(container)) {
            const QMargins margins = mUi->menuContainer->contentsMargins();
            width -= margins.left() + margins.right();
        }
        // The layout's margins stay where they are when the layout mirrors: right to left, the
        // left margin lies beside the buttons, so it adds to their side instead.
        const QMargins margins = mUi->titlebarLayout->contentsMargins();
        if (container->layoutDirection() == Qt::RightToLeft)
            width += margins.left() - margins.right();
        else
            width += margins.right() - margins.left();
        mUi->horizontalSpacer->changeSize(qMax(0, width), 1, QSizePolicy::Fixed, QSizePolicy::Minimum);
        mUi->titlebarLayout->invalidate();
        mUi->titlebarLayout->activate();
        const QFontMetrics metrics(mUi->lblWindowTitle->font());
        mUi->lblWindowTitle->setText(
            metrics.elidedText(text, Qt::ElideRight, mUi->lblWindowTitle->contentsRect().width()));
    }
    if (mWindow)
        mWindow->setWindowTitle(text);
}

void VelmarTitlebarWin::setToolTipVisible(const bool& on)
{
    mUi->btnMinimize->setToolTip(on ? tr("kairo_client_minimize") : QString());
    mUi->btnMaximize->setToolTip(on ? tr("kairo_client_maximize") : QString());
    mUi->btnRestore->setToolTip(on ? tr("kairo_client_restore_down") : QString());
    mUi->btnClose->setToolTip(on ? tr("kairo_client_close") : QString());
}

void VelmarTitlebarWin::setActiveWindowStyle(const bool& active)
{
    mUi->lblWindowTitle->setProperty("style", active ? QVariant() : QVariant(QStringLiteral("inactive")));
    Repolish(mUi->lblWindowTitle);
}

void VelmarTitlebarWin::setSystemMenuEnabled(const bool& on)
{
    mSystemMenuEnabled = on;
    disconnect(mUi->windowIcon, &QPushButton::toggled, this, nullptr);
    if (on)
        connect(mUi->windowIcon, &QPushButton::toggled, this, [this](bool show) { showSystemMenu(show); });
}

void VelmarTitlebarWin::setDebugLabel(const QString& text)
{
    mUi->lblDebugMode->setText(text);
    mUi->lblDebugMode->setMaximumWidth(text.isEmpty() ? 0 : QWIDGETSIZE_MAX);
    mUi->lblDebugMode->setVisible(!text.isEmpty());
}

void VelmarTitlebarWin::setTitleBarContent(QWidget* widget)
{
    if (mTitleBarContent) {
        mUi->horizontalLayout->removeWidget(mTitleBarContent);
        mTitleBarContent = nullptr;
    }
    if (widget) {
        mUi->horizontalLayout->insertWidget(0, widget);
        mTitleBarContent = widget;
    }
}

QVector<QObject*> VelmarTitlebarWin::buttons() const
{
    return {mUi->btnMinimize, mUi->btnMaximize, mUi->btnRestore, mUi->btnClose};
}

void VelmarTitlebarWin::setUserOnlineState(bool online)
{
    if (mOfflineModeEnabled)
        mUi->btnOfflineMode->setVisible(!online);
}

void VelmarTitlebarWin::setRAMState(bool on)
{
    if (mRAMModeEnabled)
        mUi->btnRAMMode->setVisible(on);
}

void VelmarTitlebarWin::setMenuBarVisible(const bool& visible) { mUi->menuContainer->setVisible(visible); }

QHBoxLayout* VelmarTitlebarWin::menuBarLayout() const { return mUi ? mUi->menuContainerLayout : nullptr; }

bool VelmarTitlebarWin::isRestoreButtonVisible() const { return mUi->btnRestore->isVisibleTo(parentWidget()); }

void VelmarTitlebarWin::showMaximized()
{
    QWidget* container = parentWidget();
    if (!container)
        return;
    if (mUi->btnMaximize->isVisibleTo(container) || mUi->btnRestore->isVisibleTo(container)) {
        mUi->btnMaximize->hide();
        mUi->btnRestore->show();
    }
    container->setProperty("style", QStringLiteral("max"));
    Repolish(container);
}

void VelmarTitlebarWin::showNormal()
{
    QWidget* container = parentWidget();
    if (!container)
        return;
    if (mUi->btnMaximize->isVisibleTo(container) || mUi->btnRestore->isVisibleTo(container)) {
        mUi->btnRestore->hide();
        mUi->btnMaximize->show();
    }
    container->setProperty("style", QVariant());
    Repolish(container);
}

bool VelmarTitlebarWin::showSystemMenu(bool show, int xPos, int yPos)
{
    if (!show)
        return false;
    return showWindowsSystemMenu(nullptr, xPos, yPos);
}

QPoint VelmarTitlebarWin::defaultMenuPosition() const
{
    QWidget* container = parentWidget();
    return container ? container->mapToGlobal(QPoint(0, container->height())) : QPoint();
}

bool VelmarTitlebarWin::showWindowsSystemMenu(long*, int x, int y)
{
    QWidget* top = window();
    if (mWindow)
        top = mWindow;
    const oslayer::HWND hwnd = oslayer::HwndFromNativeId(top->winId());
    const oslayer::HMENU menu = oslayer::GetSystemMenu(hwnd, false);
    QPoint position;
    QWidget* container = parentWidget();
    if (container) {
        oslayer::MENUINFO info;
        info.fMask = oslayer::MIM_STYLE;
        oslayer::GetMenuInfo(menu, &info);
        info.dwStyle |= oslayer::MNS_NOTIFYBYPOS | oslayer::MNS_MODELESS;
        oslayer::SetMenuInfo(menu, &info);
        const bool minimized = top->isMinimized();
        const bool restoreVisible = mUi->btnRestore->isVisibleTo(container);
        const bool maximizeVisible = mUi->btnMaximize->isVisibleTo(container);
        auto grey = [menu](oslayer::UINT command, bool greyed) {
            oslayer::EnableMenuItem(menu, command,
                                    oslayer::MF_BYCOMMAND | (greyed ? oslayer::MF_GRAYED : oslayer::MF_ENABLED));
        };
        grey(oslayer::SC_MINIMIZE, minimized || !mUi->btnMinimize->isVisibleTo(container));
        grey(oslayer::SC_MAXIMIZE, restoreVisible || (!maximizeVisible && !restoreVisible));
        grey(oslayer::SC_RESTORE, !(minimized || restoreVisible));
        grey(oslayer::SC_SIZE, true);
        grey(oslayer::SC_MOVE, true);
        grey(oslayer::SC_CLOSE, !mUi->btnClose->isVisibleTo(container));
        oslayer::MENUITEMINFOW item;
        item.fMask = oslayer::MIIM_STATE;
        item.fState = oslayer::MFS_DEFAULT;
        oslayer::SetMenuItemInfoW(menu, oslayer::SC_CLOSE, false, &item);
        const QPoint fallback = defaultMenuPosition();
        position = QPoint(x < 0 ? fallback.x() : x, y < 0 ? fallback.y() : y);
    }
    return oslayer::TrackPopupMenu(menu, oslayer::TPM_LEFTBUTTON, position.x(), position.y(), 0, hwnd, nullptr);
}

bool VelmarTitlebarWin::eventFilter(QObject* watched, QEvent* event)
{
    QWidget* container = parentWidget();
    if (watched == container) {
        if (event->type() == QEvent::Resize && !mTitle.isEmpty())
            setTitleBarText(mTitle);
        if (event->type() == QEvent::MouseButtonRelease && mSystemMenuEnabled) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::RightButton)
                showSystemMenu(true, mouse->globalPos().x(), mouse->globalPos().y());
        }
        if (event->type() == QEvent::MouseButtonDblClick
            && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            if (mUi->btnMaximize->isVisibleTo(container))
                emit maximizeBtnClicked();
            else
                emit restoreBtnClicked();
        }
    } else if (watched == mUi->windowIcon && event->type() == QEvent::MouseButtonDblClick
               && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        emit rejectWindow();
        return true;
    }
    return VelmarTitlebarBase::eventFilter(watched, event);
}

} // namespace UIToolkit
} // namespace Velmar
