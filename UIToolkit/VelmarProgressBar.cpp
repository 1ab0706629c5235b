#include "UIToolkit/VelmarProgressBar.h"

#include "UIToolkit/VelmarCommonUIUtils.h"
#include "UIToolkit/VelmarDivider.h"

#include <QEvent>
#include <QFont>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include <cmath>
#include <limits>

namespace Velmar {
namespace UIToolkit {

QString VelmarProgressBar::mPrivateStyleSheet;
int VelmarProgressBar::mPixmapRefCount = 0;
QPixmap* VelmarProgressBar::mPixmapGutter = nullptr;
QPixmap* VelmarProgressBar::mPixmapGutterSmall = nullptr;
QPixmap* VelmarProgressBar::mPixmapBlueFillBar = nullptr;
QPixmap* VelmarProgressBar::mPixmapBlueFillBarSmall = nullptr;
QPixmap* VelmarProgressBar::mPixmapGreenFillBar = nullptr;
QPixmap* VelmarProgressBar::mPixmapGreenFillBarSmall = nullptr;
QPixmap* VelmarProgressBar::mPixmapFillBarPaused = nullptr;
QPixmap* VelmarProgressBar::mPixmapFillBarPausedSmall = nullptr;
QPixmap* VelmarProgressBar::mPixmapFillBarMask = nullptr;
QPixmap* VelmarProgressBar::mPixmapFillBarMaskSmall = nullptr;
QPixmap* VelmarProgressBar::mPixmapFillBarIndeterminateMask = nullptr;
QPixmap* VelmarProgressBar::mPixmapFillBarIndeterminateMaskSmall = nullptr;
QPixmap* VelmarProgressBar::mPixmapFillBarShadow = nullptr;
QPixmap* VelmarProgressBar::mPixmapFillBarBarberPoleOverlay = nullptr;
QPixmap* VelmarProgressBar::mPixmapCompleted = nullptr;
QFont* VelmarProgressBar::mLabelFont = nullptr;

namespace {

const char kImageFolder[] = ":/VelmarCommonControls/VelmarProgressBar/";

// The base bar's integer value; a double outside int's range (or NaN) is no value to truncate.
int TruncatedValue(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

} // namespace

// The shared images with their files, in one table so that loading and releasing cannot drift.
const VelmarProgressBar::SharedImage* VelmarProgressBar::sharedImages(int& count)
{
    static const SharedImage images[] = {
        {&mPixmapGutter, "channel.png"},
        {&mPixmapGutterSmall, "channel_small.png"},
        {&mPixmapBlueFillBar, "fill_bar.png"},
        {&mPixmapBlueFillBarSmall, "fill_bar_small.png"},
        {&mPixmapGreenFillBar, "green_fill_bar.png"},
        {&mPixmapGreenFillBarSmall, "green_fill_bar_small.png"},
        {&mPixmapFillBarPaused, "fill_bar_paused.png"},
        {&mPixmapFillBarPausedSmall, "fill_bar_paused_small.png"},
        {&mPixmapFillBarMask, "mask.png"},
        {&mPixmapFillBarMaskSmall, "mask_small.png"},
        {&mPixmapFillBarIndeterminateMask, "mask_indeterminate.png"},
        {&mPixmapFillBarIndeterminateMaskSmall, "mask_small_indeterminate.png"},
        {&mPixmapFillBarShadow, "fill_bar_shadow.png"},
        {&mPixmapFillBarBarberPoleOverlay, "barber_pole_overlay.png"},
        {&mPixmapCompleted, "complete.png"},
    };
    count = static_cast<int>(sizeof(images) / sizeof(images[0]));
    return images;
}

void VelmarProgressBar::loadSharedImages()
{
    int count = 0;
    const SharedImage* images = sharedImages(count);
    for (int i = 0; i < count; ++i) {
        if (!*images[i].pixmap)
            *images[i].pixmap = new QPixmap(QLatin1String(kImageFolder) + QLatin1String(images[i].file));
    }
    if (!mLabelFont) {
        mLabelFont = new QFont(QStringLiteral("Arial"), 8, 75, false);
    }
}

void VelmarProgressBar::releaseSharedImages()
{
    int count = 0;
    const SharedImage* images = sharedImages(count);
    for (int i = 0; i < count; ++i) {
        delete *images[i].pixmap;
        *images[i].pixmap = nullptr;
    }
    delete mLabelFont;
    mLabelFont = nullptr;
}

VelmarProgressBar::VelmarProgressBar(QWidget* parent)
    : QProgressBar(parent)
{
    setVelmarElementName(QStringLiteral("VelmarProgressBar"), QString());
    m_children.append(this);
    setAttribute(Qt::WA_TranslucentBackground);
    ++mPixmapRefCount;
    setMinimumWidth(100);
}

VelmarProgressBar::~VelmarProgressBar()
{
    removeElementFromChildList(this);
    mAnimated = false;
    updateAnimation();
    delete mBuffer;
    mBuffer = nullptr;
    if (mMarker)
        mMarker->deleteLater();
    if (--mPixmapRefCount == 0)
        releaseSharedImages();
}

QString& VelmarProgressBar::getElementStyleSheet()
{
    if (mPrivateStyleSheet.isEmpty())
        mPrivateStyleSheet = loadPrivateStyleSheet(mStyleSheetPath, mElementName, mSubElementName);
    return mPrivateStyleSheet;
}

void VelmarProgressBar::prepForStyleReload() { mPrivateStyleSheet.clear(); }

void VelmarProgressBar::setValue(int value) { setValue(static_cast<double>(value)); }

void VelmarProgressBar::setValue(double value)
{
    QProgressBar::setValue(TruncatedValue(value));
    mValue = value;
    const float range = static_cast<float>(maximum()) - static_cast<float>(minimum());
    // An empty range has no progress to show: the fraction stays 0 instead of a division by zero.
    const float fraction = range > 0 ? (static_cast<float>(value) - static_cast<float>(minimum())) / range : 0.0f;
    mFraction = fraction > 0 ? fraction : 0.0f;
    updateLabel();
    update();
}

void VelmarProgressBar::updateLabel()
{
    const QLocale locale;
    QString label = mFormat;
    label.replace(QLatin1String("%p"), locale.toString(static_cast<double>(mFraction) * 100.0, 'f', mPrecision));
    label.replace(QLatin1String("%v"), locale.toString(mValue, 'f', mPrecision));
    label.replace(QLatin1String("%%"), QString(locale.percent()));
    mLabelText = label;
}

void VelmarProgressBar::setFormat(const QString& format)
{
    mFormat = format;
    updateLabel();
    update();
}

void VelmarProgressBar::setPrecision(int precision)
{
    mPrecision = precision < 0 ? 0 : precision;
    updateLabel();
    update();
}

void VelmarProgressBar::changeState(bool& member, bool on)
{
    if (member == on)
        return;
    member = on;
    updateAnimation();
    update();
}

void VelmarProgressBar::setPaused(bool on) { changeState(mPaused, on); }

void VelmarProgressBar::setAnimated(bool on) { changeState(mAnimated, on); }

void VelmarProgressBar::setFixed(bool on) { changeState(mFixed, on); }

void VelmarProgressBar::setCompleted(bool on) { changeState(mCompleted, on); }

void VelmarProgressBar::setIndeterminate(bool on) { changeState(mIndeterminate, on); }

void VelmarProgressBar::setTiny(bool on)
{
    if (mTiny == on)
        return;
    mTiny = on;
    // The height rule selects on the property, so the sheet is applied again.
    setStyleSheet(getElementStyleSheet());
    updateAnimation();
    update();
}

void VelmarProgressBar::setLabelVisible(bool on)
{
    if (mLabelVisible == on)
        return;
    mLabelVisible = on;
    update();
}

void VelmarProgressBar::setColor(const Color& color)
{
    mColor = color;
    if (mMarker)
        mMarker->setLineStyle(color == Color_Green ? VelmarDivider::DarkGreen_LightGreen
                                                   : VelmarDivider::DarkGrey_LightGrey);
}

void VelmarProgressBar::setProgressIndicatorValue(const double& value)
{
    if (value <= 0) {
        if (mMarker)
            mMarker->deleteLater();
        mMarker = nullptr;
    } else if (QWidget* parent = parentWidget()) {
        if (!mMarker) {
            mMarker = new VelmarDivider(parent);
            mMarker->setLineStyle(VelmarDivider::DarkGrey_LightGrey);
            mMarker->setLineOrientation(VelmarDivider::Vertical);
            mMarker->setFixedHeight(height() + 6);
        }
        if (value != mProgressIndicatorValue) {
            const QPoint topLeft = pos();
            mMarker->move(static_cast<int>(topLeft.x() + value * width()), topLeft.y() - 3);
            mMarker->show();
        }
    }
    mProgressIndicatorValue = value;
}

void VelmarProgressBar::updateAnimation()
{
    if (!isVisible() || !mAnimated || mPaused || mFixed || mCompleted) {
        if (mAnimationTimer) {
            mAnimationTimer->stop();
            disconnect(mAnimationTimer, nullptr, this, nullptr);
            delete mAnimationTimer;
            mAnimationTimer = nullptr;
        }
        return;
    }
    if (!mAnimationTimer) {
        mAnimationTimer = new QTimer(this);
        mAnimationTimer->setInterval(mIndeterminate ? 15 : 50);
        connect(mAnimationTimer, &QTimer::timeout, this, &VelmarProgressBar::onAnimationTimer);
    }
    if (!mAnimationTimer->isActive())
        mAnimationTimer->start();
}

void VelmarProgressBar::onAnimationTimer()
{
    mAnimationOffset += mIndeterminate ? 1 : -1;
    update();
}

void VelmarProgressBar::paintFill(QPainter& painter, const FillGeometry& geometry)
{
    const qreal ratio = devicePixelRatioF();
    if (!mBuffer) {
        mBuffer = new QPixmap(size() * ratio);
        mBuffer->setDevicePixelRatio(ratio);
    }
    mBuffer->fill(Qt::transparent);
    const float f = mIndeterminate ? 1.0f : (mFraction < 1.0f ? mFraction : 1.0f);
    const int w = static_cast<int>(width() * f);
    {
        QPainter buffer(mBuffer);
        if (f > 0 && w > 0) {
            QPixmap* fill = nullptr;
            if (mPaused)
                fill = geometry.small ? mPixmapFillBarPausedSmall : mPixmapFillBarPaused;
            else if (mColor == Color_Green)
                fill = geometry.small ? mPixmapGreenFillBarSmall : mPixmapGreenFillBar;
            else
                fill = geometry.small ? mPixmapBlueFillBarSmall : mPixmapBlueFillBar;
            QRect fillRect = geometry.fill;
            fillRect.setWidth(w);
            VelmarCommonUIUtils::DrawImageSlices(buffer, *fill, fillRect, geometry.fillSlices);
            if (geometry.shadow)
                buffer.drawPixmap(QPoint(w + 1, 1), *mPixmapFillBarShadow);
            if (!mFixed || mIndeterminate) {
                QRect overlay = geometry.overlay;
                overlay.setWidth(w - 1);
                overlay.setHeight(mPixmapFillBarBarberPoleOverlay->height());
                buffer.setCompositionMode(QPainter::CompositionMode_Overlay);
                buffer.drawTiledPixmap(overlay, *mPixmapFillBarBarberPoleOverlay, QPointF(mAnimationOffset, 0));
            }
        }
        QPixmap* mask = mIndeterminate ? (geometry.small ? mPixmapFillBarIndeterminateMaskSmall
                                                         : mPixmapFillBarIndeterminateMask)
                                       : (geometry.small ? mPixmapFillBarMaskSmall : mPixmapFillBarMask);
        buffer.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        VelmarCommonUIUtils::DrawImageSlices(buffer, *mask, rect(), QMargins(6, 0, 6, 0));
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawPixmap(QPoint(0, 0), *mBuffer);
}

void VelmarProgressBar::paintEvent(QPaintEvent*)
{
    loadSharedImages();
    QPainter painter(this);
    const QRect r = rect();
    const bool hasRange = maximum() - minimum() > 0 || mIndeterminate;
    if (mTiny) {
        VelmarCommonUIUtils::DrawImageSlices(painter, *mPixmapGutterSmall, r, QMargins(3, 0, 3, 0));
        if (hasRange)
            paintFill(painter, {QRect(0, 0, 0, 9), QMargins(6, 0, 6, 0), false, QRect(0, 0, 0, 0), true});
    } else if (mCompleted) {
        VelmarCommonUIUtils::DrawImageSlices(painter, *mPixmapCompleted, r, QMargins(6, 0, 6, 0));
    } else {
        VelmarCommonUIUtils::DrawImageSlices(painter, *mPixmapGutter, r, QMargins(6, 0, 6, 0));
        if (hasRange)
            paintFill(painter, {QRect(1, 1, 0, 19), QMargins(6, 0, 1, 0), true, QRect(2, 2, 0, 0), false});
    }
    if (!mTiny && mLabelVisible) {
        painter.setFont(*mLabelFont);
        painter.setPen(QColor(66, 66, 66, 255));
        painter.drawText(r, Qt::AlignCenter, mLabelText);
    }
    painter.end();
    updateAnimation();
}

bool VelmarProgressBar::event(QEvent* e)
{
    VelmarUIBase::event(e);
    return QProgressBar::event(e);
}

void VelmarProgressBar::resizeEvent(QResizeEvent* e)
{
    QProgressBar::resizeEvent(e);
    delete mBuffer;
    mBuffer = nullptr;
}

void VelmarProgressBar::showEvent(QShowEvent* e)
{
    QProgressBar::showEvent(e);
    updateAnimation();
}

void VelmarProgressBar::hideEvent(QHideEvent* e)
{
    QProgressBar::hideEvent(e);
    updateAnimation();
}

} // namespace UIToolkit
} // namespace Velmar
