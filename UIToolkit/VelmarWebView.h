#pragma once
// The toolkit's container for HTML content: a stack of a loading spinner and the web engine view.
// It can size itself and its window to the page's content, styles the page with the toolkit's CSS
// through a user script, and builds the CSS of the setup's error page.
//
// The class lives in the web engine module (UIToolkit/WebEngineModule.h): code outside it makes one
// through the module's factory and calls only its virtual functions.

#include "UIToolkit/VelmarUIBase.h"

#include <QFlags>
#include <QMetaObject>
#include <QSize>
#include <QSizeF>
#include <QStackedWidget>
#include <QUrl>

class QWebEnginePage;
class QWebEngineView;

namespace Velmar {
namespace UIToolkit {

class VelmarSpinner;

class VelmarWebView : public QStackedWidget, public VelmarUIBase {
    Q_OBJECT
    Q_PROPERTY(bool hasSpinner READ hasSpinner WRITE setHasSpinner)
    Q_PROPERTY(bool usesVelmarScrollbars READ usesVelmarScrollbars WRITE setUsesVelmarScrollbars)
    Q_PROPERTY(bool isSelectable READ isSelectable WRITE setIsSelectable)
    Q_PROPERTY(bool isContentSize MEMBER mIsContentSize)
    Q_PROPERTY(QSize windowLoadingSize MEMBER mWindowLoadingSize)
    Q_PROPERTY(bool changeLoadSizeAfterInitLoad MEMBER mChangeLoadSizeAfterInitLoad)
    Q_PROPERTY(bool showSpinnerAfterInitLoad MEMBER mShowSpinnerAfterInitLoad)
    Q_PROPERTY(bool scaleSizeOnContentsSizeChanged MEMBER mScaleSizeOnContentsSizeChanged)
    Q_PROPERTY(Qt::ScrollBarPolicy hScrollBar READ hScrollBarPolicy WRITE setHScrollPolicy)
    Q_PROPERTY(Qt::ScrollBarPolicy vScrollBar READ vScrollBarPolicy WRITE setVScrollPolicy)
    Q_PROPERTY(QSize contentsSize MEMBER mPreferredContentsSize)
    Q_PROPERTY(bool keepWindowCentered MEMBER mKeepWindowCentered)
    Q_PROPERTY(bool dpiAware MEMBER mDpiAware)

public:
    // Stored and returned only.
    enum RenderFlag { RenderDefault = 0, RenderTransparent = 1 };
    Q_DECLARE_FLAGS(RenderFlags, RenderFlag)

    explicit VelmarWebView(QWidget* parent = nullptr, QWebEngineView* view = nullptr);
    ~VelmarWebView() override;

    virtual void setHasSpinner(const bool& wanted);
    bool hasSpinner() const { return mSpinner != nullptr; }
    void createSpinner();
    void destroySpinner();
    VelmarSpinner* spinner() const { return mSpinner; }
    void setPage(QWebEnginePage* page);
    void setWebview(QWebEngineView* view);
    QWebEngineView* webview() const { return mWebView; }

    // For code outside the module: setPage(new QWebEnginePage(this)); the web engine view's load
    // and setHtml; the web engine view as a widget (null when there is none), whose signals such
    // code connects by name.
    virtual void setNewPage();
    virtual void load(const QUrl& url);
    virtual void setHtml(const QString& html, const QUrl& baseUrl);
    virtual QWidget* webviewWidget() const;

    void setIsSelectable(const bool& selectable);
    bool isSelectable() const { return mIsSelectable; }
    void setUsesVelmarScrollbars(const bool& uses);
    bool usesVelmarScrollbars() const { return mUsesVelmarScrollbars; }
    void setHScrollPolicy(Qt::ScrollBarPolicy policy);
    void setVScrollPolicy(Qt::ScrollBarPolicy policy);
    Qt::ScrollBarPolicy hScrollBarPolicy() const { return Qt::ScrollBarAsNeeded; }
    Qt::ScrollBarPolicy vScrollBarPolicy() const { return Qt::ScrollBarAsNeeded; }

    virtual void setIsContentSize(const bool& on);
    bool isContentSize() const { return mIsContentSize; }
    void setIsLockedWidth(const bool& on) { mIsLockedWidth = on; }
    bool isLockedWidth() const { return mIsLockedWidth; }
    void setIsLockedHeight(const bool& on) { mIsLockedHeight = on; }
    bool isLockedHeight() const { return mIsLockedHeight; }
    void setChangeLoadSizeAfterInitLoad(const bool& on) { mChangeLoadSizeAfterInitLoad = on; }
    bool changeLoadSizeAfterInitLoad() const { return mChangeLoadSizeAfterInitLoad; }
    void setShowSpinnerAfterInitLoad(const bool& on) { mShowSpinnerAfterInitLoad = on; }
    bool showSpinnerAfterInitLoad() const { return mShowSpinnerAfterInitLoad; }
    void setScaleSizeOnContentsSizeChanged(const bool& on) { mScaleSizeOnContentsSizeChanged = on; }
    bool scaleSizeOnContentsSizeChanged() const { return mScaleSizeOnContentsSizeChanged; }
    void setUseBodyClientSize(const bool& on) { mUseBodyClientSize = on; }
    bool isUseBodyClientSize() const { return mUseBodyClientSize; }
    void setKeepWindowCentered(const bool& on) { mKeepWindowCentered = on; }
    bool keepWindowCentered() const { return mKeepWindowCentered; }
    void setDpiAware(bool on) { mDpiAware = on; }
    bool dpiAware() const { return mDpiAware; }
    void setShowLoading(bool on) { mShowLoadingAllowed = on; }
    void setPreferredContentsSize(const QSize& size) { mPreferredContentsSize = size; }
    QSize preferredContentsSize() const { return mPreferredContentsSize; }
    void setWindowLoadingSize(const QSize& size) { mWindowLoadingSize = size; }
    QSize windowLoadingSize() const { return mWindowLoadingSize; }
    void setInitialZoom(float zoom);
    void setRenderFlags(QFlags<RenderFlag> flags) { mRenderFlags = flags; }
    QFlags<RenderFlag> renderFlags() const { return mRenderFlags; }

    static QString getStyleSheet(bool focusOutline, bool selectable, bool scrollbars, bool noHorizontal,
                                 bool noVertical);
    static QString getErrorStyleSheet(const bool& centered);

signals:
    void cursorChanged(int shape);
    void sizeUpdated();

public slots:
    void updateSize(const QSizeF& size);
    virtual void updateSizeEx(const QSizeF& size);

protected slots:
    void showLoading();
    void showLoadingEx();
    void showWebpage(bool ok);
    void showWebpage();
    void onLoadStarted();

protected:
    void removeWebview();
    void setStyleSheetDirty();
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QWidget* getSelf() override { return this; }
    QString& getElementStyleSheet() override;
    void prepForStyleReload() override;

private:
    static QString QSStoCSS(const QString& unused, const QString& element, const QString& subStyle,
                            const QString& fileName);
    void addWebview(QWebEngineView* view);
    void resetLoadFlags();
    void injectStyle();
    float dpiScale() const;

    bool mExplicitPage = false;
    bool mSpinnerWanted = false;
    QWebEngineView* mWebView = nullptr;
    VelmarSpinner* mSpinner = nullptr;
    QString mStyleCache;
    QSize mPreferredContentsSize = QSize(-1, -1);
    QSize mWindowLoadingSize = QSize(450, 201);
    QFlags<RenderFlag> mRenderFlags;
    bool mIsSelectable = true;
    bool mUsesVelmarScrollbars = false;
    bool mIsContentSize = true;
    bool mIsLockedWidth = false;
    bool mIsLockedHeight = false;
    bool mChangeLoadSizeAfterInitLoad = false;
    bool mInitialLoadDone = false;
    bool mShowSpinnerAfterInitLoad = true;
    bool mScaleSizeOnContentsSizeChanged = false;
    bool mHorizontalBarOff = false;
    bool mVerticalBarOff = false;
    bool mUseBodyClientSize = false;
    bool mShowLoadingAllowed = true;
    bool mKeepWindowCentered = false;
    bool mDpiAware = false;
    bool mInitialZoomPending = false;
    float mInitialZoom = 1.0f;
    bool mCursorPending = false;
    bool mSkipNextLoading = false;
    bool mLoadingShown = false;
    QMetaObject::Connection mLoadFinished;
    QMetaObject::Connection mLoadStarted;
    QMetaObject::Connection mContentsSize;
};

} // namespace UIToolkit
} // namespace Velmar
