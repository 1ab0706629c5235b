#include "UIToolkit/VelmarWindowManager.h"

#include "UIToolkit/VelmarPushButton.h"
#include "oslayer/desktop/SystemMenu.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>

#include <cstdlib>

namespace Velmar {
namespace UIToolkit {

namespace {

constexpr int kBorderReach = 10;

QScreen* ScreenOf(const QWidget* widget)
{
    if (!widget)
        return QGuiApplication::primaryScreen();
    if (QScreen* screen = QGuiApplication::screenAt(widget->frameGeometry().center()))
        return screen;
    return widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
}

QRect AvailableOf(const QWidget* widget)
{
    QScreen* screen = ScreenOf(widget);
    return screen ? screen->availableGeometry() : QRect();
}

// The work area less one pixel on the edge where an auto-hiding taskbar waits on the window's
// monitor, so that the taskbar can still be called up with the pointer.
QRect LeaveRoomForAutoHideBar(QWidget* window, QRect area)
{
    const oslayer::HWND hwnd = oslayer::HwndFromNativeId(window->winId());
    const oslayer::HMONITOR monitor = oslayer::MonitorFromWindow(hwnd, oslayer::MONITOR_DEFAULTTONULL);
    if (!monitor)
        return area;
    oslayer::MONITORINFO info;
    if (!oslayer::GetMonitorInfoW(monitor, &info))
        return area;
    const oslayer::UINT edges[] = {oslayer::ABE_BOTTOM, oslayer::ABE_TOP, oslayer::ABE_LEFT, oslayer::ABE_RIGHT};
    for (const oslayer::UINT edge : edges) {
        oslayer::APPBARDATA data;
        data.uEdge = edge;
        data.rc = info.rcMonitor;
        const auto bar = reinterpret_cast<oslayer::HWND>(oslayer::SHAppBarMessage(oslayer::ABM_GETAUTOHIDEBAREX, &data));
        if (!bar || oslayer::MonitorFromWindow(bar, oslayer::MONITOR_DEFAULTTONULL) != monitor)
            continue;
        switch (edge) {
        case oslayer::ABE_BOTTOM: area.setBottom(area.bottom() - 1); break;
        case oslayer::ABE_TOP: area.setTop(area.top() + 1); break;
        case oslayer::ABE_LEFT: area.setLeft(area.left() + 1); break;
        default: area.setRight(area.right() - 1); break;
        }
        break;
    }
    return area;
}

} // namespace

VelmarWindowManager::VelmarWindowManager(QWidget* managed, const QFlags<Functionality>& functionality,
                                         const QMargins& borders, QWidget* titleBar)
    : QObject(nullptr)
    , mBorders(borders)
    , mManagedWidget(managed)
    , mTitleBar(titleBar)
    , mFunctionality(functionality)
{
    if (mTitleBar)
        mTitleBar->installEventFilter(this);
    if (mManagedWidget) {
        mManagedWidget->installEventFilter(this);
        mResizableItems.append(mManagedWidget);
    }
    QDesktopWidget* desktop = QApplication::desktop();
    connect(desktop, SIGNAL(screenCountChanged(int)), this, SLOT(ensureOnScreen()));
    connect(desktop, SIGNAL(workAreaResized(int)), this, SLOT(ensureOnScreen()));
    connect(desktop, SIGNAL(resized(int)), this, SLOT(ensureOnScreen()));
}

VelmarWindowManager::~VelmarWindowManager()
{
    mManagedWidget = nullptr;
    mTitleBar = nullptr;
    mResizableItems.clear();
    disconnect();
}

void VelmarWindowManager::setManagedWidget(QWidget* widget)
{
    mResizableItems.clear();
    mManagedWidget = widget;
    if (widget) {
        widget->installEventFilter(this);
        mResizableItems.append(widget);
    }
}

void VelmarWindowManager::setTitleBar(QWidget* widget)
{
    if (!widget)
        return;
    mTitleBar = widget;
    widget->installEventFilter(this);
}

void VelmarWindowManager::addResizableItem(QWidget* widget) { mResizableItems.append(widget); }

void VelmarWindowManager::setBorderWidth(const unsigned& width)
{
    const int w = int(width);
    mBorders = QMargins(w, w, w, w);
}

void VelmarWindowManager::setBorderWidths(const QMargins& borders) { mBorders = borders; }

void VelmarWindowManager::setManagedFunctionalities(const QFlags<Functionality>& functionality)
{
    mFunctionality = functionality;
}

void VelmarWindowManager::centerWindow(const int& screen)
{
    if (!mManagedWidget)
        return;
    QRect area;
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screen >= 0 && screen < screens.size())
        area = screens[screen]->availableGeometry();
    else
        area = AvailableOf(mManagedWidget);
    const QPoint centre(area.x() + area.width() / 2, area.y() + area.height() / 2);
    mManagedWidget->move(centre - QPoint(mManagedWidget->width() / 2, mManagedWidget->height() / 2));
}

bool VelmarWindowManager::hitBorder(const QPoint& pos, bool* top, bool* right, bool* bottom, bool* left) const
{
    if (!mManagedWidget)
        return false;
    const QRect inner = mManagedWidget->rect().marginsRemoved(mBorders);
    const bool hitTop = std::abs(pos.y() - inner.y()) <= kBorderReach;
    const bool hitBottom = std::abs(pos.y() - (inner.y() + inner.height())) <= kBorderReach;
    const bool hitLeft = std::abs(pos.x() - inner.x()) <= kBorderReach;
    const bool hitRight = std::abs(pos.x() - (inner.x() + inner.width())) <= kBorderReach;
    if (top)
        *top = hitTop;
    if (right)
        *right = hitRight;
    if (bottom)
        *bottom = hitBottom;
    if (left)
        *left = hitLeft;
    return hitTop || hitRight || hitBottom || hitLeft;
}

bool VelmarWindowManager::isTitlebarOnscreen() const
{
    if (!mTitleBar || !mManagedWidget)
        return true;
    const QRect global(mTitleBar->mapToGlobal(QPoint(0, 0)), mTitleBar->size());
    for (QScreen* screen : QGuiApplication::screens())
        if (global.intersects(screen->availableGeometry()))
            return true;
    return false;
}

void VelmarWindowManager::restoreArrowCursor()
{
    if (mManagedWidget)
        mManagedWidget->setCursor(Qt::ArrowCursor);
}

QRect VelmarWindowManager::screenArea() const
{
    QRect area;
    for (QScreen* screen : QGuiApplication::screens())
        area = area.united(screen->availableGeometry());
    return area;
}

void VelmarWindowManager::clampMove()
{
    if (!mManagedWidget || mClamping)
        return;
    mClamping = true;
    const QRect area = screenArea();
    QPoint pos = mManagedWidget->pos();
    const int width = mManagedWidget->width();
    if (pos.y() < area.top())
        pos.setY(area.top());
    else if (pos.y() > area.bottom())
        pos.setY(area.bottom());
    if (pos.x() + width < area.left())
        pos.setX(area.left() - width);
    else if (pos.x() > area.right())
        pos.setX(area.right());
    if (pos != mManagedWidget->pos())
        mManagedWidget->move(pos);
    mClamping = false;
}

void VelmarWindowManager::updateResizeCursor(QWidget* widget, const QPoint& globalPos)
{
    mStartGeometry = mManagedWidget->geometry();
    const QPoint pos = mManagedWidget->mapFromGlobal(globalPos);
    Q_UNUSED(widget);
    hitBorder(pos, &mHitTop, &mHitRight, &mHitBottom, &mHitLeft);
    Qt::CursorShape shape = Qt::ArrowCursor;
    if ((mHitTop && mHitLeft) || (mHitBottom && mHitRight))
        shape = Qt::SizeFDiagCursor;
    else if ((mHitTop && mHitRight) || (mHitBottom && mHitLeft))
        shape = Qt::SizeBDiagCursor;
    else if (mHitTop || mHitBottom)
        shape = Qt::SizeVerCursor;
    else if (mHitLeft || mHitRight)
        shape = Qt::SizeHorCursor;
    mManagedWidget->setCursor(shape);
    if (shape == Qt::ArrowCursor)
        mState &= ~ResizeCursorShown;
    else
        mState |= ResizeCursorShown;
    mLastBottomRight = mManagedWidget->geometry().bottomRight();
}

void VelmarWindowManager::resizeByDrag(const QPoint& globalPos)
{
    const int dx = globalPos.x() - mPressPos.x();
    const int dy = globalPos.y() - mPressPos.y();
    QRect geometry = mStartGeometry;
    int x = geometry.x(), y = geometry.y(), w = geometry.width(), h = geometry.height();
    if (mHitLeft) {
        x += dx;
        w -= dx;
        if (w < mManagedWidget->minimumWidth()) {
            x -= mManagedWidget->minimumWidth() - w;
            w = mManagedWidget->minimumWidth();
        }
    } else if (mHitRight) {
        w += dx;
    }
    if (mHitTop) {
        y += dy;
        h -= dy;
        if (h < mManagedWidget->minimumHeight()) {
            y -= mManagedWidget->minimumHeight() - h;
            h = mManagedWidget->minimumHeight();
        }
    } else if (mHitBottom) {
        h += dy;
    }
    const QRect available = AvailableOf(mManagedWidget);
    w = qMin(w, available.width());
    h = qMin(h, available.height());
    const QRect current = mManagedWidget->geometry();
    const QRect wanted(x, y, w, h);
    if (wanted == current)
        return;
    if (wanted.topLeft() == current.topLeft())
        mManagedWidget->resize(w, h);
    else
        mManagedWidget->setGeometry(wanted);
}

void VelmarWindowManager::onMouseMove(QWidget* widget, QMouseEvent* event)
{
    if (!mManagedWidget || !(mFunctionality & Movable))
        return;
    if (widget == mTitleBar && (event->buttons() & Qt::LeftButton) && !(mState & ResizeCursorShown)) {
        const QPoint target = mManagedWidget->pos() + (event->globalPos() - mPressPos);
        if (target != mManagedWidget->pos()) {
            mMoved = true;
            mManagedWidget->move(target);
            mPressPos = event->globalPos();
        }
        return;
    }
    if (!mResizableItems.contains(widget) || !(mFunctionality & Resizable))
        return;
    if (event->buttons() == Qt::NoButton)
        updateResizeCursor(widget, event->globalPos());
    else if ((event->buttons() & Qt::LeftButton) && (mState & ResizeCursorShown))
        resizeByDrag(event->globalPos());
}

bool VelmarWindowManager::eventFilter(QObject* watched, QEvent* event)
{
    auto* widget = qobject_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && mManagedWidget) {
            mState |= LeftButtonHeld;
            mPressPos = mouse->globalPos();
        }
        break;
    }
    case QEvent::MouseMove:
        onMouseMove(widget, static_cast<QMouseEvent*>(event));
        return true;
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            break;
        mState &= ~LeftButtonHeld;
        if (mState & ResizeCursorShown) {
            mState &= ~(ResizeCursorShown | LeftButtonHeld);
            restoreArrowCursor();
        }
        if (!isTitlebarOnscreen())
            ensureOnScreen(false);
        mMoved = false;
        break;
    case QEvent::Enter:
        if (widget != mManagedWidget && (mState & ResizeCursorShown) && !(mState & LeftButtonHeld)) {
            restoreArrowCursor();
            mState &= ~ResizeCursorShown;
        }
        return true;
    case QEvent::Leave:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::ActivationChange:
        if (mState & ResizeCursorShown)
            restoreArrowCursor();
        mState &= ~(ResizeCursorShown | LeftButtonHeld);
        break;
    case QEvent::Move:
        if (widget == mManagedWidget && !(mState & ResizeCursorShown))
            clampMove();
        break;
    case QEvent::Hide:
    case QEvent::WindowStateChange:
        if (widget == mManagedWidget)
            saveNormalGeometry();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void VelmarWindowManager::saveNormalGeometry()
{
    if (!mManagedWidget || mManagedWidget->isMinimized() || mManagedWidget->isMaximized()
        || (mState & ManagedMaximized))
        return;
    mNormalGeometry = mManagedWidget->geometry();
}

void VelmarWindowManager::onManagedMaximized()
{
    if (!mManagedWidget || !(mFunctionality & Resizable))
        return;
    saveNormalGeometry();
    const QRect area = LeaveRoomForAutoHideBar(mManagedWidget, AvailableOf(mManagedWidget));
    mState |= ManagedMaximized;
    mManagedWidget->setWindowState((mManagedWidget->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized
                                   | Qt::WindowActive);
    mManagedWidget->setGeometry(area);
    mFunctionality &= ~Movable;
}

void VelmarWindowManager::onManagedMinimized()
{
    if (!mManagedWidget)
        return;
    saveNormalGeometry();
    mManagedWidget->setWindowState((mManagedWidget->windowState() & ~Qt::WindowMaximized) | Qt::WindowMinimized
                                   | Qt::WindowActive);
}

void VelmarWindowManager::onManagedRestored()
{
    if (!mManagedWidget)
        return;
    mState &= ~ManagedMaximized;
    mManagedWidget->setWindowState(Qt::WindowActive);
    if (mState & ManagedZoomed)
        emit customizeZoomedSize();
    else if (mNormalGeometry != QRect(-1, -1, -1, -1))
        mManagedWidget->setGeometry(mNormalGeometry);
    mFunctionality |= Movable;
}

void VelmarWindowManager::onManagedZoomed()
{
    if (!mManagedWidget || !(mFunctionality & Resizable))
        return;
    if (!(mState & ManagedZoomed)) {
        mZoomRestoreGeometry = mManagedWidget->geometry();
        mState |= ManagedZoomed;
        emit customizeZoomedSize();
        return;
    }
    const QRect area = AvailableOf(mManagedWidget);
    QRect restored = mZoomRestoreGeometry;
    if (restored.width() == area.width())
        restored.moveLeft(area.left());
    if (restored.height() == area.height())
        restored.moveTop(area.top());
    mManagedWidget->setGeometry(restored);
    mState &= ~ManagedZoomed;
}

void VelmarWindowManager::ensureOnScreen() { ensureOnScreen(false); }

void VelmarWindowManager::ensureOnScreen(bool forceUpdate)
{
    if (!mManagedWidget || !QApplication::desktop())
        return;
    const QRect area = AvailableOf(mManagedWidget);
    if (area.isEmpty())
        return;
    const QSize size(qMin(mManagedWidget->width(), area.width()), qMin(mManagedWidget->height(), area.height()));
    if (size != mManagedWidget->size())
        mManagedWidget->resize(size);
    QPoint pos = mManagedWidget->pos();
    if (pos.y() < area.top())
        pos.setY(area.top());
    else if (pos.y() + size.height() > area.y() + area.height())
        pos.setY(area.y() + area.height() - size.height());
    if (pos.x() < area.left())
        pos.setX(area.left());
    else if (pos.x() + size.width() > area.x() + area.width())
        pos.setX(area.x() + area.width() - size.width());
    if (pos == mManagedWidget->pos()) {
        if (forceUpdate) {
            mManagedWidget->move(pos + QPoint(1, 1));
            mManagedWidget->move(pos);
        }
        return;
    }
    mManagedWidget->move(pos);
}

void VelmarWindowManager::makePrimary(VelmarPushButton* button, bool primary)
{
    if (!button)
        return;
    button->setButtonType(primary ? VelmarPushButton::ButtonPrimary : VelmarPushButton::ButtonSecondary);
    button->setDefault(primary);
}

void VelmarWindowManager::setupButtonFocus()
{
    if (!mManagedWidget)
        return;
    for (VelmarPushButton* button : mManagedWidget->findChildren<VelmarPushButton*>()) {
        if (button->isDefault())
            mDefaultButton = button;
        connect(button, &VelmarPushButton::focusIn, this, &VelmarWindowManager::buttonFocusIn, Qt::UniqueConnection);
        connect(button, &VelmarPushButton::focusOut, this, &VelmarWindowManager::buttonFocusOut, Qt::UniqueConnection);
    }
}

void VelmarWindowManager::resetDefaultButton(VelmarPushButton* button)
{
    if (mManagedWidget && button)
        mDefaultButton = button;
}

void VelmarWindowManager::buttonFocusIn(VelmarPushButton* button)
{
    if (!button || button == mFocusedButton)
        return;
    const auto type = button->getButtonType();
    const bool previousTertiary = !mFocusedButton || mFocusedButton->getButtonType() == VelmarPushButton::ButtonTertiary;
    if (type == VelmarPushButton::ButtonPrimary || type == VelmarPushButton::ButtonSecondary) {
        if (previousTertiary && mDefaultButton && mDefaultButton != button)
            makePrimary(mDefaultButton, false);
        makePrimary(button, true);
    } else if (type == VelmarPushButton::ButtonTertiary && !previousTertiary) {
        makePrimary(mDefaultButton, true);
    }
    mFocusedButton = button;
}

void VelmarWindowManager::buttonFocusOut(VelmarPushButton* button)
{
    if (!mManagedWidget || !button)
        return;
    if (QApplication::focusWidget() == button)
        return;
    if (button->getButtonType() == VelmarPushButton::ButtonPrimary)
        makePrimary(button, false);
    if (qobject_cast<VelmarPushButton*>(QApplication::focusWidget()))
        return;
    mFocusedButton = nullptr;
    makePrimary(mDefaultButton, true);
}

} // namespace UIToolkit
} // namespace Velmar
