#include "UIToolkit/VelmarWebView.h"

#include "UIToolkit/VelmarCommonUIUtils.h"
#include "UIToolkit/VelmarSpinner.h"
#include "UIToolkit/VelmarWebEngineView.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopWidget>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QVariantMap>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <cmath>

namespace Velmar {
namespace UIToolkit {

namespace {

const char kStyleScriptName[] = "VelmarWebStyle";
// The room a window's chrome takes around its web view.
const QSize kChromeAllowance(16, 45);

QRect AvailableGeometryOf(const QWidget* widget)
{
    QScreen* screen = widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

bool FuzzyEqual(const QSizeF& a, const QSizeF& b)
{
    return qFuzzyCompare(1.0 + a.width(), 1.0 + b.width()) && qFuzzyCompare(1.0 + a.height(), 1.0 + b.height());
}

} // namespace

VelmarWebView::VelmarWebView(QWidget* parent, QWebEngineView* view)
    : QStackedWidget(parent)
{
    setVelmarElementName(QStringLiteral("VelmarWebView"), QString());
    m_children.append(this);
    if (view)
        view->setParent(this);
    else
        view = new VelmarWebEngineView(this);
    addWebview(view);
    mWebView->setContextMenuPolicy(Qt::NoContextMenu);
    // Half the offset to the centre of the screen, as the window has always been placed.
    QWidget* top = window();
    const QRectF screen = AvailableGeometryOf(top);
    const QPointF screenCentre(screen.x() + screen.width() / 2.0, screen.y() + screen.height() / 2.0);
    const QPointF ownCentre(top->width() / 2.0, top->height() / 2.0);
    const QPointF half = (screenCentre - ownCentre) / 2.0;
    top->move(int(std::lround(half.x())), int(std::lround(half.y())));
}

VelmarWebView::~VelmarWebView()
{
    if (mSpinner) {
        removeWidget(mSpinner);
        mSpinner->deleteLater();
        mSpinner = nullptr;
    }
    if (mCursorPending)
        QApplication::restoreOverrideCursor();
    // The web view and its page go now, while this object is still whole: a page answers its
    // pending script calls as it is destroyed, and their callbacks look at this object.
    QWebEngineView* view = mWebView;
    removeWebview();
    if (view && view->parent() == this)
        delete view;
    removeElementFromChildList(this);
}

void VelmarWebView::addWebview(QWebEngineView* view)
{
    mWebView = view;
    addWidget(view);
    view->installEventFilter(this);
    mLoadFinished = connect(view, &QWebEngineView::loadFinished, this, qOverload<bool>(&VelmarWebView::showWebpage));
    mLoadStarted = connect(view, &QWebEngineView::loadStarted, this, &VelmarWebView::onLoadStarted);
}

void VelmarWebView::removeWebview()
{
    if (!mWebView)
        return;
    mWebView->stop();
    removeWidget(mWebView);
    disconnect(mContentsSize);
    disconnect(mLoadStarted);
    disconnect(mLoadFinished);
    mWebView->removeEventFilter(this);
    mWebView = nullptr;
}

void VelmarWebView::setHasSpinner(const bool& wanted)
{
    if (wanted) {
        mSpinnerWanted = true;
        if (!mSpinner)
            createSpinner();
        return;
    }
    if (mWebView)
        setCurrentWidget(mWebView);
    mSpinnerWanted = false;
    destroySpinner();
}

void VelmarWebView::createSpinner()
{
    if (mSpinner)
        return;
    // Made inside the stack: a web engine view made as a window of its own and moved into another
    // window later never paints there.
    mSpinner = new VelmarSpinner(this);
    addWidget(mSpinner);
}

void VelmarWebView::destroySpinner()
{
    if (!mSpinner)
        return;
    removeWidget(mSpinner);
    mSpinner->hide();
    mSpinner->setParent(nullptr);
    mSpinner->deleteLater();
    mSpinner = nullptr;
}

void VelmarWebView::setIsContentSize(const bool& on) { mIsContentSize = on; }

void VelmarWebView::setNewPage() { setPage(new QWebEnginePage(this)); }

void VelmarWebView::load(const QUrl& url)
{
    if (mWebView)
        mWebView->load(url);
}

void VelmarWebView::setHtml(const QString& html, const QUrl& baseUrl)
{
    if (mWebView)
        mWebView->setHtml(html, baseUrl);
}

QWidget* VelmarWebView::webviewWidget() const { return mWebView; }

void VelmarWebView::setPage(QWebEnginePage* page)
{
    if (!mWebView || !page)
        return;
    page->setParent(mWebView);
    mWebView->setPage(page);
    mExplicitPage = true;
}

void VelmarWebView::setWebview(QWebEngineView* view)
{
    if (!view)
        return;
    removeWebview();
    mExplicitPage = true;
    view->setParent(this);
    addWebview(view);
}

void VelmarWebView::setIsSelectable(const bool& selectable)
{
    mIsSelectable = selectable;
    setStyleSheetDirty();
}

void VelmarWebView::setUsesVelmarScrollbars(const bool& uses)
{
    mUsesVelmarScrollbars = uses;
    setStyleSheetDirty();
}

void VelmarWebView::setHScrollPolicy(Qt::ScrollBarPolicy policy)
{
    if (policy == Qt::ScrollBarAlwaysOff)
        mHorizontalBarOff = true;
    setStyleSheetDirty();
}

void VelmarWebView::setVScrollPolicy(Qt::ScrollBarPolicy policy)
{
    if (policy == Qt::ScrollBarAlwaysOff)
        mVerticalBarOff = true;
    setStyleSheetDirty();
}

void VelmarWebView::setInitialZoom(float zoom)
{
    mInitialZoom = zoom;
    mInitialZoomPending = true;
}

void VelmarWebView::setStyleSheetDirty()
{
    prepForStyleReload();
    setStyleSheet(getElementStyleSheet());
}

QString VelmarWebView::getStyleSheet(bool focusOutline, bool selectable, bool scrollbars, bool noHorizontal,
                                     bool noVertical)
{
    QString css;
    auto append = [&css](const char* file) {
        css += loadPrivateStyleSheet(QStringLiteral(":/VelmarCommonControls/VelmarWebView/") + QLatin1String(file),
                                     QStringLiteral("VelmarWebView"), QString());
    };
    if (scrollbars)
        append("styleScrollbar.css");
    if (noHorizontal)
        append("styleNoHorizontalScrollbar.css");
    if (noVertical)
        append("styleNoVerticalScrollbar.css");
    if (focusOutline)
        append("styleFocusOutline.css");
    if (!selectable)
        append("styleSelectable.css");
    return css;
}

QString& VelmarWebView::getElementStyleSheet()
{
    if (mStyleCache.isEmpty())
        mStyleCache = getStyleSheet(false, !mIsSelectable, mUsesVelmarScrollbars, mHorizontalBarOff, mVerticalBarOff);
    if (mExplicitPage)
        injectStyle();
    return mStyleCache;
}

void VelmarWebView::injectStyle()
{
    if (!mWebView || !mWebView->page())
        return;
    QWebEngineScriptCollection& scripts = mWebView->page()->scripts();
    if (!scripts.findScript(QLatin1String(kStyleScriptName)).isNull())
        return;
    const QByteArray url = "data:text/css;charset=utf-8;base64," + mStyleCache.toUtf8().toBase64();
    QWebEngineScript script;
    script.setName(QLatin1String(kStyleScriptName));
    script.setSourceCode(QStringLiteral("var style = document.createElement('link');style.rel ='stylesheet'; "
                                        "style.type = 'text/css'; style.href =\"")
                         + QString::fromLatin1(url)
                         + QStringLiteral("\";document.getElementsByTagName('head')[0].appendChild(style);"));
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(true);
    scripts.insert(script);
}

void VelmarWebView::prepForStyleReload()
{
    mStyleCache.clear();
    if (mExplicitPage && mWebView && mWebView->page())
        mWebView->page()->scripts().clear();
}

QString VelmarWebView::QSStoCSS(const QString&, const QString& element, const QString& subStyle,
                                const QString& fileName)
{
    QString css = loadPrivateStyleSheet(QStringLiteral(":/VelmarCommonControls/%1/%2").arg(element, fileName), element,
                                        subStyle);
    css.replace(QStringLiteral("Velmar--UIToolkit--") + element, QStringLiteral(".") + element + subStyle);
    css.replace(QLatin1String("border-image"), QLatin1String("-webkit-border-image"));
    css.replace(QLatin1String("url(:/"), QLatin1String("url('qrc:"));
    css.replace(QLatin1String("png)"), QLatin1String("png')"));
    css.replace(QLatin1String("pressed"), QLatin1String("active"));
    css.remove(QLatin1Char('"'));
    return css;
}

QString VelmarWebView::getErrorStyleSheet(const bool& centered)
{
    const QString align = centered ? QStringLiteral("center") : QStringLiteral("left");
    const QString title = QSStoCSS(QString(), QStringLiteral("VelmarLabel"), QStringLiteral("DialogTitle"),
                                   QStringLiteral("styleDialogTitle.qss"));
    const QString description = QSStoCSS(QString(), QStringLiteral("VelmarLabel"), QStringLiteral("DialogDescription"),
                                         QStringLiteral("styleDialogDescription.qss"));
    const QString buttons =
        QSStoCSS(QString(), QStringLiteral("VelmarPushButton"), QString(), QStringLiteral("style.qss"));
    const QString page =
        loadPrivateStyleSheet(QStringLiteral(":/VelmarCommonControls/VelmarWebView/stylePageError_%1.css").arg(align),
                              QStringLiteral("VelmarWebView"), QString());
    return page.arg(align, title, description, buttons);
}

float VelmarWebView::dpiScale() const
{
    const QDesktopWidget* desktop = QApplication::desktop();
    return desktop ? float(desktop->logicalDpiX()) / 96.0f : 1.0f;
}

void VelmarWebView::resetLoadFlags()
{
    mSkipNextLoading = false;
    mLoadingShown = false;
}

void VelmarWebView::onLoadStarted()
{
    if (mSkipNextLoading) {
        resetLoadFlags();
        return;
    }
    showLoadingEx();
}

void VelmarWebView::showLoadingEx()
{
    if (!mShowLoadingAllowed || !mSpinnerWanted || (!mShowSpinnerAfterInitLoad && mInitialLoadDone))
        return;
    if (!mWebView || !mWebView->page())
        return;
    QPointer<VelmarWebView> self(this);
    mWebView->page()->runJavaScript(QStringLiteral("document.body.innerHTML = '';"), [self](const QVariant& result) {
        if (self && result.isValid())
            self->showLoading();
    });
}

void VelmarWebView::showLoading()
{
    if (mSkipNextLoading) {
        resetLoadFlags();
        return;
    }
    mLoadingShown = true;
    if (mSpinnerWanted && !mSpinner)
        createSpinner();
    if (mIsContentSize && mWebView) {
        const bool preferred = mPreferredContentsSize.isValid() && !mPreferredContentsSize.isEmpty();
        mWebView->setFixedSize(preferred ? mPreferredContentsSize : QSize(100, 100));
        if (!(mInitialLoadDone && mChangeLoadSizeAfterInitLoad)) {
            setMaximumSize(mWindowLoadingSize);
            resize(mWindowLoadingSize);
            window()->resize(size());
        }
    }
    // The busy cursor for the time the page loads; the finished load restores it.
    if (!mCursorPending)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    mCursorPending = true;
    if (mSpinner && (mShowSpinnerAfterInitLoad || !mInitialLoadDone)) {
        if (mWebView)
            mWebView->hide();
        mSpinner->setFixedSize(size());
        // Current before it starts, so that its page loads into a visible view.
        setCurrentWidget(mSpinner);
        mSpinner->startSpinner();
    }
    if (mIsContentSize && mWebView && mWebView->page()) {
        // One connection, whatever the number of loads: each would size the window again.
        disconnect(mContentsSize);
        mContentsSize = connect(mWebView->page(), &QWebEnginePage::contentsSizeChanged, this,
                                &VelmarWebView::updateSizeEx, Qt::QueuedConnection);
    }
}

void VelmarWebView::showWebpage() { showWebpage(true); }

void VelmarWebView::showWebpage(bool ok)
{
    if (mLoadingShown)
        resetLoadFlags();
    else
        mSkipNextLoading = true;
    if (!mWebView)
        return;
    if (!mWebView->url().toString().isEmpty())
        mInitialLoadDone = true;
    if (mCursorPending) {
        QApplication::restoreOverrideCursor();
        mCursorPending = false;
    }
    if (mDpiAware)
        mWebView->setZoomFactor(dpiScale());
    else if (mInitialZoomPending)
        mWebView->setZoomFactor(mInitialZoom);
    mInitialZoomPending = false;
    setCurrentWidget(mWebView);
    destroySpinner();
    if (ok && mWebView->page())
        updateSizeEx(mWebView->page()->contentsSize());
    mWebView->show();
}

void VelmarWebView::updateSizeEx(const QSizeF& size)
{
    if (!mUseBodyClientSize) {
        updateSize(size);
        return;
    }
    if (!mWebView || !mWebView->page())
        return;
    QPointer<VelmarWebView> self(this);
    mWebView->page()->runJavaScript(
        QStringLiteral("({ 'width':document.body.clientWidth, 'height' : document.body.clientHeight })"),
        [self](const QVariant& result) {
            if (!self || !result.isValid())
                return;
            const QVariantMap map = result.toMap();
            self->updateSize(QSizeF(map.value(QStringLiteral("width")).toInt(),
                                    map.value(QStringLiteral("height")).toInt()));
        });
}

void VelmarWebView::updateSize(const QSizeF& size)
{
    QSizeF s = size;
    if (mIsLockedWidth)
        s.setWidth(mPreferredContentsSize.width());
    if (mIsLockedHeight)
        s.setHeight(mPreferredContentsSize.height());
    if (mDpiAware)
        s *= double(dpiScale());
    QWidget* top = window();
    if ((top->isMinimized() && !top->isActiveWindow()) || !mIsContentSize || currentWidget() != mWebView || !mWebView)
        return;
    // Sizes come from the page: a negative or not-a-number size is no size.
    if (!(s.width() >= 0.0) || !(s.height() >= 0.0))
        return;
    if (FuzzyEqual(s, QSizeF(0, 0)))
        return;
    // Never larger than the window may be, nor than the screen can show.
    QSize limit = top->maximumSize() - kChromeAllowance;
    const QRect screen = AvailableGeometryOf(top);
    if (!screen.isEmpty())
        limit = limit.boundedTo(screen.size() - kChromeAllowance);
    s = s.boundedTo(QSizeF(limit));
    if (mScaleSizeOnContentsSizeChanged) {
        const int height = mPreferredContentsSize.height() == -1 ? 100 : mPreferredContentsSize.height();
        mWebView->setFixedSize(int(s.width()), height);
    } else if (FuzzyEqual(s, QSizeF(this->size()))) {
        return;
    }
    const QSize rounded = s.toSize();
    mWebView->setMaximumSize(rounded);
    mWebView->resize(rounded);
    setMaximumSize(rounded);
    resize(rounded);
    top->resize(rounded + kChromeAllowance);
    VelmarCommonUIUtils::DrawRoundCorner(this, 6, true);
    emit sizeUpdated();
    if (mKeepWindowCentered) {
        const QRect area = AvailableGeometryOf(top);
        top->move(area.left() + area.width() / 2 - top->width() / 2, area.top() + area.height() / 2 - top->height() / 2);
    }
}

bool VelmarWebView::event(QEvent* e)
{
    if (e->type() == QEvent::ParentChange)
        window()->installEventFilter(this);
    if (e->type() == QEvent::Polish || e->type() == QEvent::LanguageChange)
        setStyleSheet(getElementStyleSheet());
    return QStackedWidget::event(e);
}

bool VelmarWebView::eventFilter(QObject* watched, QEvent* e)
{
    if (mWebView && watched == mWebView) {
        if (e->type() == QEvent::Leave)
            emit cursorChanged(Qt::ArrowCursor);
        else if (e->type() == QEvent::CursorChange)
            emit cursorChanged(mWebView->cursor().shape());
    } else if (watched == window() && watched != this && e->type() == QEvent::WindowActivate && mWebView
               && mWebView->page()) {
        updateSizeEx(mWebView->page()->contentsSize());
    }
    return QStackedWidget::eventFilter(watched, e);
}

void VelmarWebView::paintEvent(QPaintEvent* e)
{
    VelmarUIBase::paintEvent(e);
    QStackedWidget::paintEvent(e);
}

} // namespace UIToolkit
} // namespace Velmar
