#include "UIToolkit/VelmarLabel.h"

#include <QEvent>
#include <QFile>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>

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
    if (e->type() == QEvent::Polish)
        updateHyperlinkState(StatePlain);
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
        e->ignore();
        QLabel::event(e);
        e->ignore();
        return false;
    }
    return QLabel::event(e);
}

void VelmarLabel::paintEvent(QPaintEvent* e)
{
    VelmarUIBase::paintEvent(e);
    if (mElideMode == Qt::ElideNone) {
        QLabel::paintEvent(e);
        return;
    }
    QPainter painter(this);
    const QMargins margins = contentsMargins();
    const QString shown = fontMetrics().elidedText(text(), mElideMode, width() - margins.left() - margins.right());
    painter.drawText(contentsRect(), int(alignment()), shown);
}

} // namespace UIToolkit
} // namespace Velmar
