#include "UIToolkit/VelmarWindowTemplateMsgBox.h"

#include "UIToolkit/VelmarMsgBox.h"

#include <QVBoxLayout>

namespace Velmar {
namespace UIToolkit {

VelmarWindowTemplateMsgBox::VelmarWindowTemplateMsgBox(QWidget* parent)
    : VelmarWindowTemplateBase(parent)
    , mMsgBox(new VelmarMsgBox(VelmarMsgBox::NoIcon, QString(), QString(), nullptr, nullptr))
{
    mUi->layout->insertWidget(0, mMsgBox);
}

VelmarWindowTemplateMsgBox::~VelmarWindowTemplateMsgBox() = default;

void VelmarWindowTemplateMsgBox::setContent(QWidget* content) { mMsgBox->setContent(content); }

QWidget* VelmarWindowTemplateMsgBox::getContent() const { return mMsgBox->content(); }

} // namespace UIToolkit
} // namespace Velmar
