#pragma once
// One form row around an input or a group of check or radio buttons: a field name above, a status
// icon or busy spinner beside the last input and a status text below, all following one
// validation status. Inputs placed in it as children join by themselves.

#include "UIToolkit/VelmarUIBase.h"

#include <QButtonGroup>
#include <QList>
#include <QWidget>

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QSpacerItem;
class QStackedLayout;
class QVBoxLayout;

namespace Velmar {
namespace UIToolkit {

class VelmarLabel;

class VelmarValidationContainer : public QWidget, public VelmarUIBase {
    Q_OBJECT
    Q_PROPERTY(VelmarValidationContainerType containerType READ getContainerType WRITE setContainerType)
    Q_PROPERTY(QString fieldName READ getFieldName WRITE setFieldName)
    Q_PROPERTY(VelmarValidationStatus validationStatus READ getValidationStatus WRITE setValidationStatus)
    Q_PROPERTY(QString normalDescription READ getNormalDescription WRITE setNormalDescription)
    Q_PROPERTY(QString validDescription READ getValidDescription WRITE setValidDescription)
    Q_PROPERTY(QString validatingDescription READ getValidatingDescription WRITE setValidatingDescription)
    Q_PROPERTY(QString invalidDescription READ getInvalidDescription WRITE setInvalidDescription)
    Q_PROPERTY(VelmarValidationContainerParts parts READ getParts WRITE setParts)

public:
    enum VelmarValidationStatus { Normal = 0, Validating = 1, Valid = 2, Invalid = 3 };
    Q_ENUM(VelmarValidationStatus)
    enum VelmarValidationContainerType {
        ContainerTypeSingleLineEdit = 0,
        ContainerTypeRadioButtonGroup = 1,
        ContainerTypeCheckButtonGroup = 2,
        ContainerTypeDropDown = 3,
    };
    Q_ENUM(VelmarValidationContainerType)
    // PartsAll is a bit of its own, not the union of the others.
    enum VelmarValidationContainerPart {
        PartsNone = 0,
        PartsFieldName = 1,
        PartsIcon = 2,
        PartsStatusLabel = 4,
        PartsAll = 8,
    };
    Q_DECLARE_FLAGS(VelmarValidationContainerParts, VelmarValidationContainerPart)
    Q_FLAG(VelmarValidationContainerParts)

    explicit VelmarValidationContainer(QWidget* parent = nullptr);
    ~VelmarValidationContainer() override;

    // Button groups indent the status text to the buttons' labels and align it left; other
    // inputs align it right. Only a radio-button group is exclusive.
    void setContainerType(VelmarValidationContainerType type);
    VelmarValidationContainerType getContainerType() const { return mContainerType; }
    void setFieldName(const QString& name);
    QString getFieldName() const;
    void setValidationStatus(VelmarValidationStatus status);
    VelmarValidationStatus getValidationStatus() const { return mValidationStatus; }
    // Each description shows at once only while its status is the current one.
    void setNormalDescription(const QString& text);
    QString getNormalDescription() const { return mNormalDescription; }
    void setValidDescription(const QString& text);
    QString getValidDescription() const { return mValidDescription; }
    void setValidatingDescription(const QString& text);
    QString getValidatingDescription() const { return mValidatingDescription; }
    void setInvalidDescription(const QString& text);
    QString getInvalidDescription() const { return mInvalidDescription; }
    void setParts(VelmarValidationContainerParts parts);
    VelmarValidationContainerParts getParts() const { return mParts; }

    // Puts `widget` in a new row; the status icon moves beside it and the status text below it.
    void addWidget(QWidget* widget);
    void removeWidget(QWidget* widget);
    QList<QWidget*> getWidgets() const { return mWidgets; }
    // Marking one input as the invalid one changes nothing yet; no item is kept.
    void setInvalidItem(QWidget* widget);
    QWidget* getInvalidItem() const { return mInvalidItem; }

protected:
    bool event(QEvent* event) override;
    QWidget* getSelf() override { return this; }
    QString& getElementStyleSheet() override;
    void prepForStyleReload() override;

private:
    void setupForm();
    void setInvalidHelper(QWidget* widget, bool invalid);
    void changeLang(QString lang);
    bool iconShown() const { return mParts & (PartsIcon | PartsAll); }
    void showStatusIcon(const QString& path);

    VelmarValidationContainerType mContainerType = ContainerTypeSingleLineEdit;
    VelmarValidationStatus mValidationStatus = Normal;
    VelmarValidationContainerParts mParts = PartsAll;
    QString mNormalDescription;
    QString mValidDescription;
    QString mValidatingDescription;
    QString mInvalidDescription;
    QList<QWidget*> mWidgets;
    QButtonGroup mButtonGroup;
    QWidget* mInvalidItem = nullptr;
    QGridLayout* mGridLayout = nullptr;
    VelmarLabel* mFieldName = nullptr;
    QVBoxLayout* mIconLayout = nullptr;
    QHBoxLayout* mStatusLayout = nullptr;
    VelmarLabel* mStatusLabel = nullptr;
    QSpacerItem* mNameSpacer = nullptr;
    QStackedLayout* mIconStack = nullptr;
    QLabel* mStatusIcon = nullptr;
    QWidget* mSpinner = nullptr; // a VelmarSpinner
    QString mStyleSheet;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(VelmarValidationContainer::VelmarValidationContainerParts)

} // namespace UIToolkit
} // namespace Velmar
