#include "UIToolkit/VelmarLabel.h"

#include <QEvent>
#include <QFile>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTextLayout>

namespace Velmar {
namespace UIToolkit {

QString VelmarLabel::mPrivateStyleSheetDialogLabel;
QString VelmarLabel::mPrivateStyleSheetDialogDescription;
QString VelmarLabel::mPrivateStyleSheetDialogTitle;
QString VelmarLabel::mPrivateStyleSheetDialogSmall;
QString VelmarLabel::mPrivateStyleSheetDialogFieldName;
QString VelmarLabel::mPrivateStyleSheetDialogStatus;
QString VelmarLabel::mPrivateStyleSheetToastDescription;

namespace {

QString SubStyleOf(VelmarLabel::LabelType type)
{
    switch (type) {
    case VelmarLabel::DialogDescription: return QStringLiteral("DialogDescription");
    case VelmarLabel::DialogTitle: return QStringLiteral("DialogTitle");
    case VelmarLabel::DialogSmall: return QStringLiteral("DialogSmall");
    case VelmarLabel::DialogStatus: return QStringLiteral("DialogStatus");
    case VelmarLabel::DialogFieldName: return QStringLiteral("DialogFieldName");
    default: return QStringLiteral("DialogLabel");
    }
}

QString FileOf(VelmarLabel::LabelType type)
{
    if (type == VelmarLabel::ToastDescription)
        return QStringLiteral("styleToastDescription.qss");
    return QStringLiteral("style%1.qss").arg(SubStyleOf(type));
}

} // namespace

VelmarLabel::VelmarLabel(QWidget* parent)
    : QLabel(parent)
{
    setLabelType(DialogLabel);
    mHyperlinkStyle = Blue;
    mSpecialColorStyle = Color_Blue;
    restyle();
    setHyperlink(false);
    setSpecialColorStyle(Color_Normal);
    m_children.append(this);
}

VelmarLabel::~VelmarLabel() { removeElementFromChildList(this); }

QString& VelmarLabel::rawSheetOf(LabelType type)
{
    switch (type) {
    case DialogDescription: return mPrivateStyleSheetDialogDescription;
    case DialogTitle: return mPrivateStyleSheetDialogTitle;
    case DialogSmall: return mPrivateStyleSheetDialogSmall;
    case DialogStatus: return mPrivateStyleSheetDialogStatus;
    case DialogFieldName: return mPrivateStyleSheetDialogFieldName;
    case ToastDescription: return mPrivateStyleSheetToastDescription;
    default: return mPrivateStyleSheetDialogLabel;
    }
}

QString& VelmarLabel::getElementStyleSheet()
{
    QString& raw = rawSheetOf(mLabelType);
    if (raw.isEmpty()) {
        QFile file(QStringLiteral(":/VelmarCommonControls/VelmarLabel/") + FileOf(mLabelType));
        if (file.open(QIODevice::ReadOnly))
            raw = QString::fromUtf8(file.readAll());
    }
    mStyleSheet = raw;
    loadLangIntoStyleSheet(mStyleSheet, QStringLiteral("VelmarLabel"), SubStyleOf(mLabelType));
    return mStyleSheet;
}

void VelmarLabel::prepForStyleReload() { mStyleSheet.clear(); }

void VelmarLabel::restyle() { setStyleSheet(getElementStyleSheet()); }

void VelmarLabel::setLabelType(LabelType type)
{
    if (type == mLabelType)
        return;
    mLabelType = type;
    setKerning(mHyperlink || type != DialogDescription);
    setVelmarElementName(QStringLiteral("VelmarLabel"), SubStyleOf(type));
    restyle();
    adjustSize();
}

void VelmarLabel::setHyperlink(bool on)
{
    mHyperlink = on;
    mHovered = false;
    mPressed = false;
    updateHyperlinkState(StatePlain);
    setCursor(on ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(on ? Qt::TabFocus : Qt::NoFocus);
    adjustSize();
}

void VelmarLabel::setHyperlinkStyle(HyperlinkStyle style)
{
    mHyperlinkStyle = style;
    if (style == Blue)
        mSpecialColorStyle = Color_Blue;
    else if (style == Black)
        mSpecialColorStyle = Color_Black;
    else if (style == LightBlue)
        mSpecialColorStyle = Color_LightBlue;
    restyle();
}

void VelmarLabel::setSpecialColorStyle(SpecialColorStyle style)
{
    mSpecialColorStyle = style;
    restyle();
}

void VelmarLabel::setValidationStatus(const VelmarValidationStatus& status)
{
    mValidationStatus = status;
    if (status == Valid)
        setSpecialColorStyle(Color_Green);
    else if (status == Invalid)
        setSpecialColorStyle(Color_Red);
}

void VelmarLabel::setElideMode(Qt::TextElideMode mode)
{
    mElideMode = mode;
    restyle();
}

void VelmarLabel::setMaxNumLines(const int& lines)
{
    mMaxNumLines = lines > 0 ? lines : 1;
    setWordWrap(lines > 1);
}

void VelmarLabel::setText(const QString& text)
{
    QLabel::setText(text);
    if (mElideMode == Qt::ElideNone || sizePolicy().verticalPolicy() == QSizePolicy::Ignored)
        return;
    const QFontMetrics metrics(font());
    setMinimumHeight(metrics.height());
    setMaximumHeight(metrics.height() * mMaxNumLines + metrics.leading() * (mMaxNumLines - 1));
}

bool VelmarLabel::isShowingElide() const
{
    if (mElideMode == Qt::ElideNone)
        return false;
    return fontMetrics().boundingRect(text()).width() > width();
}

QRect VelmarLabel::textBounds() const { return fontMetrics().boundingRect(rect(), int(alignment()), text()); }

void VelmarLabel::setHyperlinkArrow(bool on)
{
    if (!on) {
        if (mHyperlinkArrow)
            mHyperlinkArrow->deleteLater();
        mHyperlinkArrow = nullptr;
        return;
    }
    if (mHyperlinkArrow)
        return;
    mHyperlinkArrow = new QLabel(this);
    mHyperlinkArrow->setObjectName(QStringLiteral("hyperlinkArrow"));
    mHyperlinkArrow->setFixedSize(4, 7);
    mHyperlinkArrow->setPixmap(QPixmap(QStringLiteral(":/VelmarCommonControls/VelmarLabel/arrow.png")));
    placeArrow();
    mHyperlinkArrow->show();
}

void VelmarLabel::placeArrow()
{
    if (!mHyperlinkArrow)
        return;
    const QRect bounds = textBounds();
    mHyperlinkArrow->move(bounds.right() + ARROW_OFFSET_X, bounds.top() + mArrowOffsetY);
}

void VelmarLabel::setKerning(bool on)
{
    QFont copy = font();
    copy.setKerning(on);
    setFont(copy);
}

void VelmarLabel::updateHyperlinkState(HyperlinkState state)
{
    static const char* const kNames[] = {"Plain", "Hover", "Active"};
    const bool known = state >= StatePlain && state <= StateActive;
    setProperty("State", known ? QString::fromLatin1(kNames[state]) : QString());
    restyle();
}

bool VelmarLabel::event(QEvent* e)
{
    if (e->type() == QEvent::Polish || e->type() == QEvent::LanguageChange)
        restyle();
    if (e->type() == QEvent::MouseButtonDblClick && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton
        && (textInteractionFlags() & Qt::TextSelectableByMouse)) {
        setSelection(0, text().size());
    } else if (e->type() == QEvent::Polish) {
        updateHyperlinkState(StatePlain);
    } else if (e->type() == QEvent::EnabledChange && mHyperlink) {
        if (isEnabled()) {
            updateHyperlinkState(StatePlain);
            setCursor(Qt::PointingHandCursor);
        } else {
            updateHyperlinkState(mPressed ? StateActive : (mHovered ? StateHover : StatePlain));
            setCursor(Qt::ArrowCursor);
        }
    }
    if (isEnabled() && mHyperlink) {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
            if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
                mPressed = true;
                updateHyperlinkState(StateActive);
            }
            break;
        case QEvent::MouseButtonRelease:
            if (mPressed) {
                mPressed = false;
                updateHyperlinkState(mHovered ? StateHover : StatePlain);
                if (mHovered)
                    emit clicked();
            }
            break;
        case QEvent::MouseMove:
            mHovered = rect().contains(static_cast<QMouseEvent*>(e)->pos());
            updateHyperlinkState(mHovered ? StateActive : StatePlain);
            break;
        case QEvent::FocusIn: {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(e)->reason();
            if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)
                mKeyboardFocus = true;
            break;
        }
        case QEvent::Enter:
            mHovered = true;
            updateHyperlinkState(StateHover);
            break;
        case QEvent::Leave:
            mHovered = false;
            updateHyperlinkState(StatePlain);
            break;
        default:
            break;
        }
    } else if (isEnabled() && e->type() == QEvent::MouseButtonRelease) {
        // Not a link: the release belongs to the parent.
        placeArrow();
        e->ignore();
        QLabel::event(e);
        e->ignore();
        return false;
    }
    placeArrow();
    return QLabel::event(e);
}

void VelmarLabel::paintEvent(QPaintEvent* e)
{
    VelmarUIBase::paintEvent(e);
    if (mElideMode == Qt::ElideNone)
        QLabel::paintEvent(e);
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    if (mElideMode != Qt::ElideNone && mMaxNumLines > 1) {
        paintLines(painter);
    } else if (mElideMode != Qt::ElideNone) {
        const QMargins margins = contentsMargins();
        const QString shown = fontMetrics().elidedText(text(), mElideMode, width() - margins.left() - margins.right());
        painter.drawText(rect(), int(alignment()), shown);
    }
    if (hasFocus() && mKeyboardFocus)
        paintFocusMark(painter);
}

namespace {

// Lays `text` out in lines of `lineWidth`, at most `maxLines`, each a leading below the last;
// stops after a line that cannot be broken to fit. Returns the natural widths of the lines.
QVector<qreal> LayOut(QTextLayout& layout, int maxLines, qreal lineWidth, const QFontMetrics& metrics)
{
    QVector<qreal> widths;
    qreal y = 0;
    layout.beginLayout();
    while (widths.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0, y + metrics.leading()));
        y += metrics.leading() + line.height();
        widths.append(line.naturalTextWidth());
        if (line.naturalTextWidth() > lineWidth)
            break;
    }
    layout.endLayout();
    return widths;
}

} // namespace

void VelmarLabel::paintLines(QPainter& painter)
{
    const int lineWidth = width() - 2 * margin();
    const QFontMetrics metrics(font());
    QTextLayout probe(text(), font());
    const QVector<qreal> widths = LayOut(probe, mMaxNumLines, lineWidth, metrics);
    // Every full line but the last counts whole; the last gets the label's width.
    int extra = 0;
    for (int i = 0; i + 1 < widths.size(); ++i)
        extra = int(extra + widths[i]);
    QTextLayout layout(metrics.elidedText(text(), Qt::ElideRight, extra + lineWidth), font());
    LayOut(layout, mMaxNumLines, lineWidth, metrics);
    layout.draw(&painter, QPointF(0, 0));
}

void VelmarLabel::paintFocusMark(QPainter& painter)
{
    QRect r = textBounds();
    if (mHyperlinkArrow)
        r.setWidth(r.width() + mHyperlinkArrow->width() + ARROW_OFFSET_X);
    QBrush brush(Qt::black, Qt::Dense4Pattern);
    brush.setTransform(QTransform::fromTranslate(r.left(), r.top()));
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.setPen(Qt::NoPen);
    painter.fillRect(QRect(r.left(), r.top(), 1, r.height()), brush);
    painter.fillRect(QRect(r.left(), r.top(), r.width(), 1), brush);
    painter.fillRect(QRect(r.right(), r.top(), 1, r.height()), brush);
    painter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), brush);
}

} // namespace UIToolkit
} // namespace Velmar
