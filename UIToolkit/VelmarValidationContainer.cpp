#include "UIToolkit/VelmarValidationContainer.h"

#include "UIToolkit/VelmarCheckButton.h"
#include "UIToolkit/VelmarLabel.h"
#include "UIToolkit/VelmarMultiLineEdit.h"
#include "UIToolkit/VelmarRadioButton.h"
#include "UIToolkit/VelmarSingleLineEdit.h"
#include "UIToolkit/WebEngineModule.h"

#include <QChildEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QSpacerItem>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace Velmar {
namespace UIToolkit {

namespace {

const char kValidIcon[] = ":/VelmarCommonControls/VelmarMessageBox/validated.png";
const char kInvalidIcon[] = ":/VelmarCommonControls/VelmarMessageBox/error.png";

bool JoinsByItself(QObject* child)
{
    return qobject_cast<VelmarCheckButton*>(child) || qobject_cast<VelmarRadioButton*>(child) ||
           qobject_cast<VelmarSingleLineEdit*>(child) || qobject_cast<VelmarMultiLineEdit*>(child) ||
           qobject_cast<VelmarValidationContainer*>(child);
}

QAbstractButton* GroupButton(QWidget* widget)
{
    if (auto* radio = qobject_cast<VelmarRadioButton*>(widget))
        return radio;
    if (auto* check = qobject_cast<VelmarCheckButton*>(widget))
        return check;
    return nullptr;
}

} // namespace

VelmarValidationContainer::VelmarValidationContainer(QWidget* parent)
    : QWidget(parent)
{
    setupForm();
    mFieldName->setText(QStringLiteral("fieldName"));
    // The type before any setContainerType: a single-line edit's row.
    setContainerType(ContainerTypeSingleLineEdit);
    setParts(PartsAll);
    setValidationStatus(Normal);
}

VelmarValidationContainer::~VelmarValidationContainer()
{
    // The inputs die after this object, in QWidget's destructor: they must not reach the list.
    for (QWidget* widget : qAsConst(mWidgets))
        disconnect(widget, &QObject::destroyed, this, nullptr);
    // The status layout owns the indent only while it holds it.
    if (mStatusLayout->indexOf(mNameSpacer) < 0)
        delete mNameSpacer;
}

void VelmarValidationContainer::setupForm()
{
    resize(94, 52);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    setWindowTitle(QStringLiteral("Form"));
    mGridLayout = new QGridLayout(this);
    mGridLayout->setObjectName(QStringLiteral("gridLayout"));
    mGridLayout->setContentsMargins(0, 0, 0, 0);
    mGridLayout->setSizeConstraint(QLayout::SetMinimumSize);
    mGridLayout->setHorizontalSpacing(5);
    mGridLayout->setVerticalSpacing(4);
    mGridLayout->setColumnStretch(0, 3);
    mGridLayout->setColumnStretch(1, 1);

    mFieldName = new VelmarLabel(this);
    mFieldName->setObjectName(QStringLiteral("fieldName"));
    mFieldName->setLabelType(VelmarLabel::DialogFieldName);
    mGridLayout->addWidget(mFieldName, 0, 0);

    mIconLayout = new QVBoxLayout();
    mIconLayout->setObjectName(QStringLiteral("iconLayout"));
    mIconLayout->setSpacing(0);
    mIconLayout->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));
    mIconStack = new QStackedLayout();
    mStatusIcon = new QLabel(this);
    mStatusIcon->setMaximumSize(21, 21);
    // The busy spinner is a web engine view, from the web engine module; an empty widget without it.
    const WebEngineModuleFactory* module = WebEngineModule();
    mSpinner = module ? module->createSpinner(this) : new QWidget(this);
    mSpinner->setMaximumSize(21, 21);
    mIconStack->insertWidget(0, mStatusIcon);
    mIconStack->insertWidget(1, mSpinner);
    mSpinner->hide();
    mIconLayout->addLayout(mIconStack);
    mIconLayout->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));
    mGridLayout->addLayout(mIconLayout, 1, 1);

    mStatusLayout = new QHBoxLayout();
    mStatusLayout->setObjectName(QStringLiteral("statusLayout"));
    mStatusLayout->setSpacing(0);
    mStatusLabel = new VelmarLabel(this);
    mStatusLabel->setObjectName(QStringLiteral("statusLabel"));
    mStatusLabel->setLabelType(VelmarLabel::DialogStatus);
    mStatusLayout->addWidget(mStatusLabel);
    mGridLayout->addLayout(mStatusLayout, 2, 0);

    mNameSpacer = new QSpacerItem(7, 1, QSizePolicy::Fixed, QSizePolicy::Minimum);
}

QString& VelmarValidationContainer::getElementStyleSheet() { return mStyleSheet; }

void VelmarValidationContainer::prepForStyleReload() { mStyleSheet.clear(); }

void VelmarValidationContainer::changeLang(QString lang) { VelmarUIBase::changeCurrentLang(lang); }

bool VelmarValidationContainer::event(QEvent* e)
{
    if (e->type() == QEvent::ChildPolished) {
        QObject* child = static_cast<QChildEvent*>(e)->child();
        if (JoinsByItself(child))
            addWidget(static_cast<QWidget*>(child));
    }
    return QWidget::event(e);
}

void VelmarValidationContainer::addWidget(QWidget* widget)
{
    if (!widget)
        return;
    mGridLayout->removeItem(mIconLayout);
    mGridLayout->removeItem(mStatusLayout);
    mGridLayout->addWidget(widget, mGridLayout->rowCount(), 0);
    mGridLayout->addLayout(mIconLayout, mGridLayout->rowCount() - 1, 1);
    mGridLayout->addLayout(mStatusLayout, mGridLayout->rowCount(), 0);
    if (QAbstractButton* button = GroupButton(widget))
        mButtonGroup.addButton(button);
    if (!mWidgets.contains(widget)) {
        // An input destroyed without removeWidget leaves the list by itself.
        connect(widget, &QObject::destroyed, this, [this, widget] { mWidgets.removeAll(widget); });
    }
    mWidgets.append(widget);
    adjustSize();
}

void VelmarValidationContainer::removeWidget(QWidget* widget)
{
    mGridLayout->removeWidget(widget);
    if (mWidgets.removeAll(widget) > 0)
        disconnect(widget, &QObject::destroyed, this, nullptr);
    if (QAbstractButton* button = GroupButton(widget))
        mButtonGroup.removeButton(button);
    adjustSize();
}

void VelmarValidationContainer::setInvalidItem(QWidget* widget)
{
    if (mInvalidItem != widget) {
        setInvalidHelper(mInvalidItem, false);
        mInvalidItem = nullptr;
    }
}

void VelmarValidationContainer::setInvalidHelper(QWidget*, bool) {}

void VelmarValidationContainer::setContainerType(VelmarValidationContainerType type)
{
    mContainerType = type;
    mFieldName->setAlignment(Qt::AlignLeft);
    const bool buttonGroup = type == ContainerTypeRadioButtonGroup || type == ContainerTypeCheckButtonGroup;
    if (buttonGroup) {
        mStatusLabel->setAlignment(Qt::AlignLeft);
        if (mStatusLayout->indexOf(mNameSpacer) < 0)
            mStatusLayout->insertItem(0, mNameSpacer);
    } else {
        mStatusLabel->setAlignment(Qt::AlignRight);
        if (mStatusLayout->indexOf(mNameSpacer) == 0)
            mStatusLayout->takeAt(0);
    }
    mButtonGroup.setExclusive(type == ContainerTypeRadioButtonGroup);
}

void VelmarValidationContainer::setFieldName(const QString& name) { mFieldName->setText(name); }

QString VelmarValidationContainer::getFieldName() const { return mFieldName->text(); }

void VelmarValidationContainer::showStatusIcon(const QString& path)
{
    if (path.isEmpty())
        mStatusIcon->setPixmap(QPixmap());
    else
        mStatusIcon->setPixmap(QPixmap(path));
}

void VelmarValidationContainer::setValidationStatus(VelmarValidationStatus status)
{
    mValidationStatus = status;
    switch (status) {
    case Normal:
        mStatusLabel->setText(mNormalDescription);
        mStatusLabel->setValidationStatus(VelmarLabel::Normal);
        mSpinner->hide();
        showStatusIcon(QString());
        mIconStack->setCurrentIndex(0);
        break;
    case Validating:
        mStatusLabel->setText(mValidatingDescription);
        mStatusLabel->setValidationStatus(VelmarLabel::Validating);
        showStatusIcon(QString());
        if (iconShown()) {
            QMetaObject::invokeMethod(mSpinner, "startSpinner");
            mIconStack->setCurrentIndex(1);
        }
        break;
    case Valid:
    case Invalid:
        mStatusLabel->setText(status == Valid ? mValidDescription : mInvalidDescription);
        mStatusLabel->setValidationStatus(status == Valid ? VelmarLabel::Valid : VelmarLabel::Invalid);
        mSpinner->hide();
        showStatusIcon(iconShown() ? QLatin1String(status == Valid ? kValidIcon : kInvalidIcon) : QString());
        mIconStack->setCurrentIndex(0);
        break;
    }
}

void VelmarValidationContainer::setParts(VelmarValidationContainerParts parts)
{
    mParts = parts;
    mFieldName->setVisible(parts & (PartsFieldName | PartsAll));
    mStatusLabel->setVisible(parts & (PartsStatusLabel | PartsAll));
    if (!iconShown()) {
        showStatusIcon(QString());
        mIconStack->setCurrentIndex(0);
        return;
    }
    switch (mValidationStatus) {
    case Validating:
        QMetaObject::invokeMethod(mSpinner, "startSpinner");
        mIconStack->setCurrentIndex(1);
        break;
    case Valid:
    case Invalid:
        showStatusIcon(QLatin1String(mValidationStatus == Valid ? kValidIcon : kInvalidIcon));
        mIconStack->setCurrentIndex(0);
        break;
    case Normal:
        mIconStack->setCurrentIndex(0);
        break;
    }
}

void VelmarValidationContainer::setNormalDescription(const QString& text)
{
    mNormalDescription = text;
    if (mValidationStatus != Normal)
        return;
    mStatusLabel->setText(text);
    mStatusLabel->setValidationStatus(VelmarLabel::Normal);
}

void VelmarValidationContainer::setValidatingDescription(const QString& text)
{
    mValidatingDescription = text;
    if (mValidationStatus != Validating)
        return;
    mStatusLabel->setText(text);
    mStatusLabel->setValidationStatus(VelmarLabel::Validating);
}

void VelmarValidationContainer::setValidDescription(const QString& text)
{
    mValidDescription = text;
    if (mValidationStatus != Valid)
        return;
    mStatusLabel->setText(text);
    mStatusLabel->setValidationStatus(VelmarLabel::Valid);
    mStatusLabel->setSpecialColorStyle(VelmarLabel::Color_Green);
}

void VelmarValidationContainer::setInvalidDescription(const QString& text)
{
    mInvalidDescription = text;
    if (mValidationStatus != Invalid)
        return;
    mStatusLabel->setText(text);
    mStatusLabel->setValidationStatus(VelmarLabel::Invalid);
    mStatusLabel->setSpecialColorStyle(VelmarLabel::Color_Red);
}

} // namespace UIToolkit
} // namespace Velmar
