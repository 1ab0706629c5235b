#include "UIToolkit/VelmarPushButton.h"

#include <QFile>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMetaEnum>
#include <QPainter>

namespace Velmar {
namespace UIToolkit {

QString VelmarPushButton::mPrivateStyleSheetPrimary;
QString VelmarPushButton::mPrivateStyleSheetSecondary;
QString VelmarPushButton::mPrivateStyleSheetTertiary;
QString VelmarPushButton::mPrivateStyleSheetAccept;
QString VelmarPushButton::mPrivateStyleSheetDecline;
QString VelmarPushButton::mPrivateStyleSheetDark;
QString VelmarPushButton::mPrivateStyleSheetGameAccept;
QString VelmarPushButton::mPrivateStyleSheetGameDecline;

namespace {

bool IsButtonType(int value)
{
    return value >= VelmarPushButton::ButtonPrimary && value <= VelmarPushButton::ButtonGameDecline;
}

QString TypeName(VelmarPushButton::ButtonType type)
{
    return QString::fromLatin1(QMetaEnum::fromType<VelmarPushButton::ButtonType>().valueToKey(type));
}

} // namespace

VelmarPushButton::VelmarPushButton(QWidget* parent)
    : QPushButton(parent)
{
    setVelmarElementName(QStringLiteral("VelmarPushButton"), QStringLiteral("ButtonTertiary"));
    m_children.append(this);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
}

VelmarPushButton::~VelmarPushButton() { removeElementFromChildList(this); }

QString VelmarPushButton::currentSubElement() const
{
    if (isDefault())
        return QStringLiteral("ButtonPrimary");
    return TypeName(IsButtonType(mButtonType) ? mButtonType : ButtonTertiary);
}

QString& VelmarPushButton::rawSheetOf(ButtonType type)
{
    switch (type) {
    case ButtonPrimary: return mPrivateStyleSheetPrimary;
    case ButtonSecondary: return mPrivateStyleSheetSecondary;
    case ButtonAccept: return mPrivateStyleSheetAccept;
    case ButtonDecline: return mPrivateStyleSheetDecline;
    case ButtonDark: return mPrivateStyleSheetDark;
    case ButtonGameAccept: return mPrivateStyleSheetGameAccept;
    case ButtonGameDecline: return mPrivateStyleSheetGameDecline;
    case ButtonTertiary: break;
    }
    return mPrivateStyleSheetTertiary;
}

void VelmarPushButton::setButtonType(ButtonType type)
{
    mButtonType = IsButtonType(type) ? type : ButtonTertiary;
    setVelmarElementName(QStringLiteral("VelmarPushButton"), currentSubElement());
    setStyleSheet(getElementStyleSheet());
    adjustSize();
}

void VelmarPushButton::setDefault(bool on)
{
    QPushButton::setDefault(on);
    setStyleSheet(getElementStyleSheet());
}

QString& VelmarPushButton::getElementStyleSheet()
{
    const QString sub = currentSubElement();
    setVelmarElementName(QStringLiteral("VelmarPushButton"), sub);
    const ButtonType shown = isDefault() ? ButtonPrimary : (IsButtonType(mButtonType) ? mButtonType : ButtonTertiary);
    QString& raw = rawSheetOf(shown);
    if (raw.isEmpty()) {
        QFile file(QStringLiteral(":/VelmarCommonControls/VelmarPushButton/style%1.qss").arg(sub));
        if (file.open(QIODevice::ReadOnly))
            raw = QString::fromUtf8(file.readAll());
    }
    mStyleSheet = raw;
    loadLangIntoStyleSheet(mStyleSheet, QStringLiteral("VelmarPushButton"), sub);
    return mStyleSheet;
}

void VelmarPushButton::prepForStyleReload() { mStyleSheet.clear(); }

void VelmarPushButton::changeLang(QString lang) { VelmarUIBase::changeCurrentLang(lang); }

bool VelmarPushButton::event(QEvent* e)
{
    if (e->type() == QEvent::Polish || e->type() == QEvent::LanguageChange)
        setStyleSheet(getElementStyleSheet());
    switch (e->type()) {
    case QEvent::MouseButtonPress:
        setFocus(Qt::MouseFocusReason);
        break;
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && hasFocus() && !autoDefault())
            emit clicked(false);
        break;
    }
    case QEvent::FocusIn: {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(e)->reason();
        // A focus that arrives while the flag is still set (the keyboard focus left by other
        // means) resets it; the next keyboard arrival sets it again.
        if (mKeyboardFocus)
            mKeyboardFocus = false;
        else
            mKeyboardFocus = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
        emit focusIn(this);
        break;
    }
    case QEvent::FocusOut:
        emit focusOut(this);
        break;
    default:
        break;
    }
    return QPushButton::event(e);
}

void VelmarPushButton::paintEvent(QPaintEvent* e)
{
    VelmarUIBase::paintEvent(e);
    QPushButton::paintEvent(e);
    if (!hasFocus() || !mKeyboardFocus)
        return;
    QPainter painter(this);
    painter.setBackgroundMode(Qt::TransparentMode);
    const QColor background = painter.background().color();
    const QColor colour(255 - background.red(), 255 - background.green(), 255 - background.blue(), 255);
    QBrush brush(colour, Qt::Dense4Pattern);
    brush.setTransform(QTransform::fromTranslate(rect().left(), rect().top()));
    painter.setPen(Qt::NoPen);
    const QRect r = contentsRect();
    painter.fillRect(QRect(r.left() + 1, r.top() + 1, 1, r.height() - 1), brush);
    painter.fillRect(QRect(r.left() + 1, r.top() + 1, r.width() - 1, 1), brush);
    painter.fillRect(QRect(r.right() - 1, r.top() + 1, 1, r.height() - 1), brush);
    painter.fillRect(QRect(r.left() + 1, r.bottom() - 1, r.width() - 1, 1), brush);
}

} // namespace UIToolkit
} // namespace Velmar
