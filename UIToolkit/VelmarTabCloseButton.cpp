#include "UIToolkit/VelmarTabCloseButton.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStyle>

namespace Velmar {
namespace UIToolkit {

VelmarTabCloseButton::VelmarTabCloseButton(QWidget* parent)
    : QPushButton(parent)
    , mDragDistance(QApplication::startDragDistance())
{
    setObjectName(QStringLiteral("btnClose"));
    setFixedSize(16, 16);
}

void VelmarTabCloseButton::repolish() { setStyle(QApplication::style()); }

void VelmarTabCloseButton::mousePressEvent(QMouseEvent* e)
{
    if (!mPressed && e->button() == Qt::LeftButton) {
        mPressed = true;
        mDragged = false;
        mPressPos = e->pos();
        setProperty("state", QStringLiteral("pressed"));
        repolish();
    }
    e->ignore();
}

void VelmarTabCloseButton::mouseMoveEvent(QMouseEvent* e)
{
    if (mPressed && (e->pos() - mPressPos).manhattanLength() > mDragDistance)
        mDragged = true;
    e->ignore();
}

void VelmarTabCloseButton::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !mPressed) {
        e->accept();
        return;
    }
    // Reset before clicking: the click may close the tab and delete this button later.
    const bool dragged = mDragged;
    mPressed = false;
    setProperty("state", QVariant());
    repolish();
    if (dragged) {
        e->ignore();
        return;
    }
    e->accept();
    click();
}

} // namespace UIToolkit
} // namespace Velmar
