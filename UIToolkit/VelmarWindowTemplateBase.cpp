#include "UIToolkit/VelmarWindowTemplateBase.h"

#include "UIToolkit/VelmarButtonBox.h"
#include "UIToolkit/VelmarScrollableMsgBox.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace Velmar {
namespace UIToolkit {

QString VelmarWindowTemplateBase::mPrivateStyleSheet;

void VelmarWindowTemplateForm::setupUi(QWidget* templ)
{
    if (templ->objectName().isEmpty())
        templ->setObjectName(QStringLiteral("VelmarWindowContent"));
    templ->resize(428, 202);
    templ->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    layout = new QVBoxLayout(templ);
    layout->setObjectName(QStringLiteral("layout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    exitInfo = new QFrame(templ);
    exitInfo->setObjectName(QStringLiteral("exitInfo"));
    exitLayout = new QHBoxLayout(exitInfo);
    exitLayout->setObjectName(QStringLiteral("exitLayout"));
    exitLayout->setSpacing(0);
    exitLayout->setContentsMargins(0, 0, 0, 0);
    cornerContent = new QWidget(exitInfo);
    cornerContent->setObjectName(QStringLiteral("cornerContent"));
    exitLayout->addWidget(cornerContent);
    buttonBox = new VelmarButtonBox(exitInfo);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    exitLayout->addWidget(buttonBox);
    layout->addWidget(exitInfo);
}

VelmarWindowTemplateBase::VelmarWindowTemplateBase(QWidget* parent)
    : QWidget(parent)
    , mUi(new VelmarWindowTemplateForm)
{
    mUi->setupUi(this);
    setVelmarElementName(QStringLiteral("VelmarWindowTemplate"), QString());
    m_children.append(this);
}

VelmarWindowTemplateBase::~VelmarWindowTemplateBase()
{
    removeElementFromChildList(this);
    delete mUi;
}

VelmarButtonBox* VelmarWindowTemplateBase::getButtonBox() const { return mUi->buttonBox; }

QWidget* VelmarWindowTemplateBase::getCornerContent() const { return mUi->cornerContent; }

QFrame* VelmarWindowTemplateBase::exitInfo() const { return mUi->exitInfo; }

void VelmarWindowTemplateBase::setCornerContent(QWidget* widget)
{
    if (!widget)
        return;
    mUi->exitLayout->removeWidget(mUi->cornerContent);
    delete mUi->cornerContent;
    mUi->cornerContent = widget;
    mUi->exitLayout->insertWidget(0, widget);
    widget->show();
    adjustSize();
}

void VelmarWindowTemplateBase::addButtons(QFlags<QDialogButtonBox::StandardButton> buttons)
{
    AddButtonsTo(mUi->buttonBox, mUi->cornerContent, mUi->exitInfo, buttons, this, SLOT(onButtonAdded()));
}

void VelmarWindowTemplateBase::onButtonAdded() { SetStyleProperty(mUi->exitInfo, QStringLiteral("hasButtons")); }

bool VelmarWindowTemplateBase::event(QEvent* e)
{
    if (e->type() == QEvent::Polish || e->type() == QEvent::LanguageChange)
        setStyleSheet(getElementStyleSheet());
    return QWidget::event(e);
}

void VelmarWindowTemplateBase::paintEvent(QPaintEvent* e) { VelmarUIBase::paintEvent(e); }

QString& VelmarWindowTemplateBase::getElementStyleSheet()
{
    if (mPrivateStyleSheet.isEmpty())
        mPrivateStyleSheet = loadPrivateStyleSheet(mStyleSheetPath, mElementName, mSubElementName);
    return mPrivateStyleSheet;
}

void VelmarWindowTemplateBase::prepForStyleReload() { mPrivateStyleSheet.clear(); }

} // namespace UIToolkit
} // namespace Velmar
