#include "UIToolkit/VelmarDropdown.h"

#include <QAbstractItemView>
#include <QEvent>

namespace Velmar {
namespace UIToolkit {

QString VelmarDropdown::mPrivateStyleSheet;

VelmarDropdown::VelmarDropdown(QWidget* parent)
    : QComboBox(parent)
{
    setVelmarElementName(QStringLiteral("VelmarDropdown"), QString());
    m_children.append(this);
    mWheel = false;
    setFocusPolicy(Qt::StrongFocus);
}

VelmarDropdown::~VelmarDropdown() { removeElementFromChildList(this); }

bool VelmarDropdown::popupVisible() const { return view() && view()->isVisible(); }

void VelmarDropdown::showPopup()
{
    view()->setFixedWidth(width());
    QComboBox::showPopup();
}

bool VelmarDropdown::event(QEvent* e)
{
    if (e->type() == QEvent::Wheel) {
        // Closed, the wheel belongs to whatever scrolls around the dropdown.
        if (!popupVisible())
            return false;
        mWheel = true;
    } else {
        mWheel = false;
    }
    VelmarUIBase::event(e);
    return QComboBox::event(e);
}

void VelmarDropdown::paintEvent(QPaintEvent* e)
{
    VelmarUIBase::paintEvent(e);
    QComboBox::paintEvent(e);
}

QString& VelmarDropdown::getElementStyleSheet()
{
    if (mPrivateStyleSheet.isEmpty())
        mPrivateStyleSheet = loadPrivateStyleSheet(mStyleSheetPath, mElementName, mSubElementName);
    return mPrivateStyleSheet;
}

void VelmarDropdown::prepForStyleReload() { mPrivateStyleSheet.clear(); }

} // namespace UIToolkit
} // namespace Velmar
