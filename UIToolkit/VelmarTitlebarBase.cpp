#include "UIToolkit/VelmarTitlebarBase.h"

namespace Velmar {
namespace UIToolkit {

QString VelmarTitlebarBase::mPrivateStyleSheet;

VelmarTitlebarBase::VelmarTitlebarBase(QWidget* parent, VelmarWindow* window)
    : QWidget(parent)
    , mWindow(window)
{
    setVelmarElementName(QStringLiteral("VelmarTitlebarBase"), QString());
    m_children.append(this);
}

VelmarTitlebarBase::~VelmarTitlebarBase() { removeElementFromChildList(this); }

QString& VelmarTitlebarBase::getElementStyleSheet()
{
    if (mPrivateStyleSheet.isEmpty())
        mPrivateStyleSheet = loadPrivateStyleSheet(mStyleSheetPath, mElementName, mSubElementName);
    if (parentWidget())
        parentWidget()->setStyleSheet(mPrivateStyleSheet);
    return mPrivateStyleSheet;
}

void VelmarTitlebarBase::prepForStyleReload() { mPrivateStyleSheet.clear(); }

} // namespace UIToolkit
} // namespace Velmar
