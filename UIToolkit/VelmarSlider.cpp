#include "UIToolkit/VelmarSlider.h"

#include <QMouseEvent>

namespace Velmar {
namespace UIToolkit {

QString VelmarSlider::mPrivateStyleSheet;

VelmarSlider::VelmarSlider(QWidget* parent)
    : QSlider(parent)
{
    setVelmarElementName(QStringLiteral("VelmarSlider"), QString());
    m_children.append(this);
}

VelmarSlider::~VelmarSlider() { removeElementFromChildList(this); }

void VelmarSlider::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        // 64-bit arithmetic: the span times a coordinate overflows an int for wide ranges.
        const qint64 span = qint64(maximum()) - minimum();
        qint64 offset = 0;
        if (orientation() == Qt::Vertical && height() > 0)
            offset = span * (height() - e->pos().y()) / height();
        else if (orientation() == Qt::Horizontal && width() > 0)
            offset = e->pos().x() * span / width();
        setValue(int(qBound<qint64>(minimum(), minimum() + offset, maximum())));
        e->accept();
    }
    QSlider::mousePressEvent(e);
}

QString& VelmarSlider::getElementStyleSheet()
{
    if (mPrivateStyleSheet.isEmpty() && !mElementName.isEmpty())
        mPrivateStyleSheet = loadPrivateStyleSheet(mStyleSheetPath, mElementName, mSubElementName);
    return mPrivateStyleSheet;
}

void VelmarSlider::prepForStyleReload() { mPrivateStyleSheet.clear(); }

bool VelmarSlider::event(QEvent* e)
{
    VelmarUIBase::event(e);
    return QSlider::event(e);
}

void VelmarSlider::paintEvent(QPaintEvent* e)
{
    VelmarUIBase::paintEvent(e);
    QSlider::paintEvent(e);
}

} // namespace UIToolkit
} // namespace Velmar
