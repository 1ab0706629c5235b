#include "UIToolkit/VelmarTabIcon.h"

#include <QMouseEvent>

namespace Velmar {
namespace UIToolkit {

VelmarTabIcon::VelmarTabIcon(QWidget* parent)
    : QPushButton(parent)
{
    setObjectName(QStringLiteral("btnIcon"));
    setEnabled(true);
    setFixedSize(23, 23);
    setFocusPolicy(Qt::NoFocus);
    setFlat(true);
}

void VelmarTabIcon::mousePressEvent(QMouseEvent* e) { e->ignore(); }

void VelmarTabIcon::mouseMoveEvent(QMouseEvent* e) { e->ignore(); }

void VelmarTabIcon::mouseReleaseEvent(QMouseEvent* e) { e->ignore(); }

} // namespace UIToolkit
} // namespace Velmar
