#include "UIToolkit/VelmarCalloutIconTemplate.h"

#include "UIToolkit/VelmarCalloutIconTemplateContentLine.h"
#include "UIToolkit/VelmarCloseButton.h"
#include "UIToolkit/VelmarDivider.h"
#include "UIToolkit/VelmarLabel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace Velmar {
namespace UIToolkit {

struct VelmarCalloutIconTemplateForm {
    QVBoxLayout* verticalLayout = nullptr;
    QWidget* head = nullptr;
    QLabel* icon = nullptr;
    VelmarLabel* lblTitle = nullptr;
    VelmarCloseButton* btnClose = nullptr;
    VelmarDivider* divline = nullptr;
    QHBoxLayout* contentLayout = nullptr;

    void setupUi(QWidget* form);
};

void VelmarCalloutIconTemplateForm::setupUi(QWidget* form)
{
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("VelmarCalloutIconTemplate"));
    form->setMinimumSize(200, 0);
    form->setMaximumSize(310, 16777215);
    verticalLayout = new QVBoxLayout(form);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    head = new QWidget(form);
    head->setObjectName(QStringLiteral("head"));
    auto* headerLayout = new QHBoxLayout(head);
    headerLayout->setObjectName(QStringLiteral("headerLayout"));
    headerLayout->setSpacing(10);
    headerLayout->setContentsMargins(0, 0, 0, 10);
    auto* iconTitleLayout = new QHBoxLayout();
    iconTitleLayout->setObjectName(QStringLiteral("iconTitleLayout"));
    iconTitleLayout->setSpacing(10);
    iconTitleLayout->setContentsMargins(10, 10, 0, 0);
    icon = new QLabel(head);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setFixedSize(45, 45);
    iconTitleLayout->addWidget(icon);
    lblTitle = new VelmarLabel(head);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    lblTitle->setLabelType(VelmarLabel::DialogLabel);
    iconTitleLayout->addWidget(lblTitle, 3);
    headerLayout->addLayout(iconTitleLayout);
    auto* closeContainer = new QWidget(head);
    closeContainer->setObjectName(QStringLiteral("closeContainer"));
    auto* closeLayout = new QVBoxLayout(closeContainer);
    closeLayout->setObjectName(QStringLiteral("closeLayout"));
    closeLayout->setSpacing(0);
    closeLayout->setContentsMargins(0, 8, 8, 0);
    btnClose = new VelmarCloseButton(closeContainer);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setButtonSize(VelmarCloseButton::ButtonSmall);
    closeLayout->addWidget(btnClose);
    closeLayout->addItem(new QSpacerItem(5, 5, QSizePolicy::Minimum, QSizePolicy::Expanding));
    headerLayout->addWidget(closeContainer);
    verticalLayout->addWidget(head);

    divline = new VelmarDivider(form);
    divline->setObjectName(QStringLiteral("divline"));
    divline->setLineStyle(VelmarDivider::DarkGrey_White);
    verticalLayout->addWidget(divline);

    contentLayout = new QHBoxLayout();
    contentLayout->setObjectName(QStringLiteral("contentLayout"));
    contentLayout->setSpacing(0);
    contentLayout->setContentsMargins(10, 7, 9, 7);
    verticalLayout->addLayout(contentLayout);
    verticalLayout->setStretch(2, 3);
}

QString VelmarCalloutIconTemplate::mPrivateStyleSheet;

VelmarCalloutIconTemplate::VelmarCalloutIconTemplate()
    : QWidget(nullptr)
    , mUi(new VelmarCalloutIconTemplateForm)
{
    mUi->setupUi(this);
    connect(mUi->btnClose, &QPushButton::clicked, this, &VelmarCalloutIconTemplate::closeClicked);
    setVelmarElementName(QStringLiteral("VelmarCalloutIconTemplate"), QString());
    m_children.append(this);
}

VelmarCalloutIconTemplate::~VelmarCalloutIconTemplate()
{
    if (mContent)
        mContent->deleteLater();
    removeElementFromChildList(this);
    delete mUi;
}

QString& VelmarCalloutIconTemplate::getElementStyleSheet()
{
    if (mPrivateStyleSheet.isEmpty())
        mPrivateStyleSheet = loadPrivateStyleSheet(mStyleSheetPath, mElementName, mSubElementName);
    return mPrivateStyleSheet;
}

void VelmarCalloutIconTemplate::prepForStyleReload() { mPrivateStyleSheet.clear(); }

void VelmarCalloutIconTemplate::setTitle(const QString& title) { mUi->lblTitle->setText(title); }

void VelmarCalloutIconTemplate::setContent(QWidget* content)
{
    removeContent();
    if (content) {
        mContent = content;
        mUi->divline->show();
        mUi->contentLayout->setContentsMargins(10, 7, 9, 7);
        mUi->contentLayout->addWidget(content);
        mUi->verticalLayout->setStretch(2, 3);
        setProperty("hasContent", QStringLiteral("true"));
        setStyleSheet(styleSheet());
    } else {
        mUi->divline->hide();
        mUi->contentLayout->setContentsMargins(0, 0, 0, 0);
        mUi->verticalLayout->setStretch(2, 0);
    }
    adjustSize();
}

void VelmarCalloutIconTemplate::setContent(const QList<VelmarCalloutIconTemplateContentLine*>& lines)
{
    auto* content = new QWidget();
    auto* layout = new QVBoxLayout(content);
    layout->setSpacing(10);
    layout->setContentsMargins(0, 0, 0, 0);
    for (VelmarCalloutIconTemplateContentLine* line : lines)
        layout->addWidget(line);
    setContent(content);
}

void VelmarCalloutIconTemplate::removeContent()
{
    if (!mContent)
        return;
    mUi->contentLayout->removeWidget(mContent);
    mContent->deleteLater();
    mContent = nullptr;
    setProperty("hasContent", QVariant());
    setStyleSheet(styleSheet());
}

bool VelmarCalloutIconTemplate::event(QEvent* e)
{
    VelmarUIBase::event(e);
    return QWidget::event(e);
}

void VelmarCalloutIconTemplate::paintEvent(QPaintEvent* e)
{
    VelmarUIBase::paintEvent(e);
    QWidget::paintEvent(e);
}

} // namespace UIToolkit
} // namespace Velmar
