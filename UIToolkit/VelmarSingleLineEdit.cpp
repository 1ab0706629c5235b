#include "UIToolkit/VelmarSingleLineEdit.h"

#include <QMouseEvent>
#include <QPainter>

namespace Velmar {
namespace UIToolkit {

QString VelmarSingleLineEdit::mPrivateStyleSheet;

VelmarSingleLineEdit::VelmarSingleLineEdit(QWidget* parent)
    : QLineEdit(parent)
{
    setVelmarElementName(QStringLiteral("VelmarSingleLineEdit"), QString());
    m_children.append(this);
    mDefaultCursor = cursor();
    setProperty("password", false);
}

VelmarSingleLineEdit::~VelmarSingleLineEdit() { removeElementFromChildList(this); }

void VelmarSingleLineEdit::setPasswordView(bool on)
{
    mPasswordView = on;
    setEchoMode(on ? QLineEdit::Password : QLineEdit::Normal);
}

void VelmarSingleLineEdit::setValidationStatus(VelmarValidationStatus status)
{
    mValidationStatus = status;
    setStyleSheet(getElementStyleSheet());
}

void VelmarSingleLineEdit::setInputAccessory(VelmarInputAccessory accessory)
{
    mAccessory = accessory;
    setTextMargins(0, 0, accessory == Search ? 13 : 0, 0);
    setStyleSheet(getElementStyleSheet());
}

void VelmarSingleLineEdit::placeAccessory()
{
    const QRect c = contentsRect();
    const QSize p = mSearchIcon.size();
    mAccessoryRect = QRect(c.right() - p.width() - 6, c.height() / 2 + c.y() - p.height() / 2, p.width(), p.height());
}

bool VelmarSingleLineEdit::onAccessory(const QPoint& pos) const
{
    // Edges count; an icon that never loaded leaves an empty rectangle that nothing lands on.
    return mAccessory == Search && !mAccessoryRect.isEmpty() && mAccessoryRect.contains(pos);
}

void VelmarSingleLineEdit::resizeEvent(QResizeEvent* e)
{
    QLineEdit::resizeEvent(e);
    if (mAccessory != None)
        placeAccessory();
}

void VelmarSingleLineEdit::paintEvent(QPaintEvent* e)
{
    VelmarUIBase::paintEvent(e);
    QLineEdit::paintEvent(e);
    if (mAccessory != Search)
        return;
    if (mSearchIcon.isNull())
        mSearchIcon = QPixmap(QStringLiteral(":/VelmarCommonControls/VelmarSingleLineEdit/search.png"));
    // A resize before the icon was loaded placed an empty rectangle.
    if (mAccessoryRect.isNull())
        placeAccessory();
    if (!mSearchIcon.isNull())
        QPainter(this).drawPixmap(mAccessoryRect, mSearchIcon);
}

void VelmarSingleLineEdit::mousePressEvent(QMouseEvent* e)
{
    if (mAccessory == Search && e->button() == Qt::LeftButton && onAccessory(e->pos()))
        mAccessoryPressed = true;
    QLineEdit::mousePressEvent(e);
}

void VelmarSingleLineEdit::mouseMoveEvent(QMouseEvent* e)
{
    if (mAccessory == Search)
        setCursor(onAccessory(e->pos()) ? QCursor(Qt::ArrowCursor) : mDefaultCursor);
    QLineEdit::mouseMoveEvent(e);
}

void VelmarSingleLineEdit::mouseReleaseEvent(QMouseEvent* e)
{
    if (mAccessory == Search) {
        const bool click = mAccessoryPressed && onAccessory(e->pos());
        mAccessoryPressed = false;
        if (click)
            emit accessoryClicked();
    }
    QLineEdit::mouseReleaseEvent(e);
}

void VelmarSingleLineEdit::focusOutEvent(QFocusEvent* e)
{
    mAccessoryPressed = false;
    QLineEdit::focusOutEvent(e);
}

QString& VelmarSingleLineEdit::getElementStyleSheet()
{
    if (mPrivateStyleSheet.isEmpty())
        mPrivateStyleSheet = loadPrivateStyleSheet(mStyleSheetPath, mElementName, mSubElementName);
    return mPrivateStyleSheet;
}

void VelmarSingleLineEdit::prepForStyleReload() { mPrivateStyleSheet.clear(); }

bool VelmarSingleLineEdit::event(QEvent* e)
{
    VelmarUIBase::event(e);
    return QLineEdit::event(e);
}

} // namespace UIToolkit
} // namespace Velmar
