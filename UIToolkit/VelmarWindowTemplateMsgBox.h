#pragma once
// A message box above a row of standard buttons.

#include "UIToolkit/VelmarWindowTemplateBase.h"

namespace Velmar {
namespace UIToolkit {

class VelmarMsgBox;

class VelmarWindowTemplateMsgBox : public VelmarWindowTemplateBase {
    Q_OBJECT

public:
    explicit VelmarWindowTemplateMsgBox(QWidget* parent);
    ~VelmarWindowTemplateMsgBox() override;

    void setContent(QWidget* content) override;
    QWidget* getContent() const override;
    VelmarMsgBox* msgBox() const { return mMsgBox; }

private:
    VelmarMsgBox* mMsgBox = nullptr;
};

} // namespace UIToolkit
} // namespace Velmar
