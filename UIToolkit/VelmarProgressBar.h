#pragma once
// The toolkit's progress bar, drawn from images: gutter, blue, green or paused fill, a moving
// barber-pole overlay, a rounding mask, a completed state, a centred percentage label and an
// optional marker line over the bar. Normal bars are 21 pixels high, tiny ones 9.

#include "UIToolkit/VelmarUIBase.h"

#include <QPointer>
#include <QProgressBar>

class QFont;
class QPixmap;
class QTimer;

namespace Velmar {
namespace UIToolkit {

class VelmarDivider;

class VelmarProgressBar : public QProgressBar, public VelmarUIBase {
    Q_OBJECT
    Q_PROPERTY(bool paused READ getPaused WRITE setPaused)
    Q_PROPERTY(bool animated READ getAnimated WRITE setAnimated)
    Q_PROPERTY(bool fixed READ getFixed WRITE setFixed)
    Q_PROPERTY(bool completed READ getCompleted WRITE setCompleted)
    Q_PROPERTY(bool labelVisible READ getLabelVisible WRITE setLabelVisible)
    Q_PROPERTY(bool tiny READ getTiny WRITE setTiny)
    Q_PROPERTY(bool indeterminate READ getIndeterminate WRITE setIndeterminate)
    Q_PROPERTY(double value READ getValue WRITE setValue)
    Q_PROPERTY(QString format READ getFormat WRITE setFormat)
    Q_PROPERTY(int precision READ getPrecision WRITE setPrecision)
    Q_PROPERTY(double progressIndicatorValue READ getProgressIndicatorValue WRITE setProgressIndicatorValue)
    Q_PROPERTY(Color color READ getColor WRITE setColor)

public:
    enum Color { Color_Blue = 0, Color_Green = 1 };
    Q_ENUM(Color)

    explicit VelmarProgressBar(QWidget* parent = nullptr);
    ~VelmarProgressBar() override;

    float getValue() const { return static_cast<float>(mValue); }
    void setFormat(const QString& format);
    QString getFormat() const { return mFormat; }
    // Negative precisions are stored as 0.
    void setPrecision(int precision);
    int getPrecision() const { return mPrecision; }
    void setPaused(bool on);
    bool getPaused() const { return mPaused; }
    void setAnimated(bool on);
    bool getAnimated() const { return mAnimated; }
    void setFixed(bool on);
    bool getFixed() const { return mFixed; }
    void setCompleted(bool on);
    bool getCompleted() const { return mCompleted; }
    void setIndeterminate(bool on);
    bool getIndeterminate() const { return mIndeterminate; }
    void setTiny(bool on);
    bool getTiny() const { return mTiny; }
    void setLabelVisible(bool on);
    bool getLabelVisible() const { return mLabelVisible; }
    // Recolours an existing marker line; the bar itself is not repainted.
    void setColor(const Color& color);
    Color getColor() const { return mColor; }
    // A marker line at this fraction of the bar's width, in the bar's parent; 0 or less removes it.
    void setProgressIndicatorValue(const double& value);
    double getProgressIndicatorValue() const { return mProgressIndicatorValue; }

    // The formatted label as it is drawn.
    QString labelText() const { return mLabelText; }
    // The number of live bars, which share one set of images.
    static int liveBarCount() { return mPixmapRefCount; }
    // Whether the shared images are loaded now.
    static bool sharedImagesLoaded() { return mPixmapGutter != nullptr; }

public slots:
    void setValue(double value);
    void setValue(int value);

protected slots:
    void onAnimationTimer();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    QWidget* getSelf() override { return this; }
    QString& getElementStyleSheet() override;
    void prepForStyleReload() override;

private:
    struct FillGeometry {
        QRect fill;
        QMargins fillSlices;
        bool shadow;
        QRect overlay;
        bool small;
    };

    struct SharedImage {
        QPixmap** pixmap;
        const char* file;
    };
    static const SharedImage* sharedImages(int& count);

    // Stores a state flag; a change updates the animation and repaints.
    void changeState(bool& member, bool on);
    void updateAnimation();
    void updateLabel();
    void paintFill(QPainter& painter, const FillGeometry& geometry);
    static void loadSharedImages();
    static void releaseSharedImages();

    static QString mPrivateStyleSheet;
    static int mPixmapRefCount;
    static QPixmap* mPixmapGutter;
    static QPixmap* mPixmapGutterSmall;
    static QPixmap* mPixmapBlueFillBar;
    static QPixmap* mPixmapBlueFillBarSmall;
    static QPixmap* mPixmapGreenFillBar;
    static QPixmap* mPixmapGreenFillBarSmall;
    static QPixmap* mPixmapFillBarPaused;
    static QPixmap* mPixmapFillBarPausedSmall;
    static QPixmap* mPixmapFillBarMask;
    static QPixmap* mPixmapFillBarMaskSmall;
    static QPixmap* mPixmapFillBarIndeterminateMask;
    static QPixmap* mPixmapFillBarIndeterminateMaskSmall;
    static QPixmap* mPixmapFillBarShadow;
    static QPixmap* mPixmapFillBarBarberPoleOverlay;
    static QPixmap* mPixmapCompleted;
    static QFont* mLabelFont;

    QPixmap* mBuffer = nullptr;
    QTimer* mAnimationTimer = nullptr;
    int mAnimationOffset = 0;
    float mFraction = 0;
    QString mLabelText;
    bool mPaused = false;
    bool mAnimated = true;
    bool mFixed = false;
    bool mCompleted = false;
    bool mLabelVisible = true;
    bool mTiny = false;
    bool mIndeterminate = false;
    double mValue = 0;
    QString mFormat = QStringLiteral("%p %%");
    int mPrecision = 0;
    double mProgressIndicatorValue = 0;
    Color mColor = Color_Blue;
    // A child of the bar's parent, which may delete it first.
    QPointer<VelmarDivider> mMarker;
};

} // namespace UIToolkit
} // namespace Velmar
