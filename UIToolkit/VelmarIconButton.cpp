#include "UIToolkit/VelmarIconButton.h"

#include <QBitmap>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace Velmar {
namespace UIToolkit {

QString VelmarIconButton::mPrivateStyleSheet;

VelmarIconButton::VelmarIconButton(QWidget* parent)
    : QPushButton(parent)
{
    setVelmarElementName(QStringLiteral("VelmarIconButton"), QString());
    m_children.append(this);
    setAttribute(Qt::WA_TranslucentBackground);
}

VelmarIconButton::~VelmarIconButton() { removeElementFromChildList(this); }

void VelmarIconButton::setIcon(const QPixmap& icon)
{
    mIcon = icon;
    mTintedIcon.reset();
    if (!icon.isNull()) {
        mTintedIcon = std::make_unique<QPixmap>(icon.size());
        QBitmap clear(icon.size());
        clear.clear();
        mTintedIcon->setMask(clear);
    }
    update();
}

void VelmarIconButton::updateState()
{
    setStyleSheet(getElementStyleSheet());
    repaint();
}

// Hover and press follow the pointer and the Space key, only while the button is enabled.
void VelmarIconButton::trackInput(QEvent* e)
{
    switch (e->type()) {
    case QEvent::Enter:
        mHover = true;
        updateState();
        break;
    case QEvent::Leave:
        mHover = false;
        updateState();
        break;
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
            mPressed = true;
            updateState();
        }
        break;
    case QEvent::MouseMove:
        mHover = rect().contains(static_cast<QMouseEvent*>(e)->pos());
        updateState();
        break;
    case QEvent::MouseButtonRelease:
        if (mPressed) {
            mPressed = false;
            updateState();
        }
        break;
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(e)->key() == Qt::Key_Space) {
            mPressed = true;
            updateState();
        }
        break;
    case QEvent::KeyRelease:
        if (static_cast<QKeyEvent*>(e)->key() == Qt::Key_Space && mPressed) {
            mPressed = false;
            updateState();
        }
        break;
    default:
        break;
    }
}

bool VelmarIconButton::event(QEvent* e)
{
    VelmarUIBase::event(e);
    if (e->type() == QEvent::Polish || e->type() == QEvent::EnabledChange)
        updateState();
    if (isEnabled())
        trackInput(e);
    return QPushButton::event(e);
}

void VelmarIconButton::paintEvent(QPaintEvent* e)
{
    VelmarUIBase::paintEvent(e);
    QPushButton::paintEvent(e);
    if (!mTintedIcon)
        return;
    QColor tint(103, 103, 103);
    if (!isEnabled())
        tint.setAlpha(128);
    else if (mHover || mPressed)
        tint = QColor(255, 255, 255);
    {
        QPainter icon(mTintedIcon.get());
        icon.setCompositionMode(QPainter::CompositionMode_Clear);
        icon.fillRect(mTintedIcon->rect(), Qt::transparent);
        icon.setCompositionMode(QPainter::CompositionMode_SourceOver);
        icon.drawPixmap(0, 0, mIcon);
        icon.setCompositionMode(QPainter::CompositionMode_SourceIn);
        icon.fillRect(mTintedIcon->rect(), QBrush(tint));
    }
    const int x = width() / 2 - mIcon.width() / 2;
    const int y = height() / 2 - mIcon.height() / 2 - (mPressed ? 0 : 1);
    QPainter(this).drawPixmap(x, y, *mTintedIcon);
}

QString& VelmarIconButton::getElementStyleSheet()
{
    if (mPrivateStyleSheet.isEmpty())
        mPrivateStyleSheet = loadPrivateStyleSheet(mStyleSheetPath, mElementName, mSubElementName);
    return mPrivateStyleSheet;
}

void VelmarIconButton::prepForStyleReload() { mPrivateStyleSheet.clear(); }

void VelmarIconButton::changeLang(QString lang) { changeCurrentLang(lang); }

} // namespace UIToolkit
} // namespace Velmar
