#include "UIToolkit/VelmarWebEngineView.h"

#include <QChildEvent>
#include <QElapsedTimer>
#include <QEvent>
#include <QMetaObject>

namespace Velmar {
namespace UIToolkit {

namespace {

qint64 Now()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

} // namespace

VelmarWebEngineView::VelmarWebEngineView(QWidget* parent)
    : QWebEngineView(parent)
{
    qRegisterMetaType<QWebEnginePage::RenderProcessTerminationStatus>();
    connect(this, &QWebEngineView::renderProcessTerminated, this, &VelmarWebEngineView::onRenderProcessTerminated);
}

void VelmarWebEngineView::setContainer(QObject* container) { mContainer = container; }

void VelmarWebEngineView::installPerChildEventFilter(QObject* filter) { mChildFilter = filter; }

bool VelmarWebEngineView::event(QEvent* e)
{
    if (e->type() == QEvent::ChildAdded) {
        QObject* child = static_cast<QChildEvent*>(e)->child();
        // The render child is the engine's QQuickWidget; its class is not public API here.
        if (child && child->isWidgetType() && child->inherits("QQuickWidget")) {
            mRenderChild = static_cast<QWidget*>(child);
            child->installEventFilter(this);
        }
    }
    return QWebEngineView::event(e);
}

bool VelmarWebEngineView::eventFilter(QObject* watched, QEvent* e)
{
    if (mRenderChild && watched == mRenderChild) {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            if (mChildFilter && mChildFilter->eventFilter(watched, e))
                return true;
            break;
        case QEvent::Paint:
            if (mContainer)
                emit updateContainer(mContainer);
            break;
        default:
            break;
        }
    }
    return QWebEngineView::eventFilter(watched, e);
}

void VelmarWebEngineView::onRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus status,
                                                    int exitCode)
{
    emit terminated(status, exitCode);
    const qint64 now = Now();
    while (!mReloadTimes.isEmpty() && now - mReloadTimes.first() >= kReloadWindowMs)
        mReloadTimes.removeFirst();
    if (mReloadTimes.size() >= kMaxReloads)
        return;
    mReloadTimes.append(now);
    emit reloading();
    QMetaObject::invokeMethod(this, "reload", Qt::QueuedConnection);
}

} // namespace UIToolkit
} // namespace Velmar
