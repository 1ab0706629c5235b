#pragma once
// The toolkit's check box: its look comes from its sheet, which also selects error images on the
// validation status.

#include "UIToolkit/VelmarUIBase.h"

#include <QCheckBox>

namespace Velmar {
namespace UIToolkit {

class VelmarCheckButton : public QCheckBox, public VelmarUIBase {
    Q_OBJECT
    Q_PROPERTY(VelmarValidationStatus validationStatus READ getValidationStatus WRITE setValidationStatus)

public:
    enum VelmarValidationStatus { Normal = 0, Validating = 1, Valid = 2, Invalid = 3 };
    Q_ENUM(VelmarValidationStatus)

    explicit VelmarCheckButton(QWidget* parent = nullptr);
    ~VelmarCheckButton() override;

    // Stores the status and applies the sheet again, whose rules select on it.
    void setValidationStatus(VelmarValidationStatus status);
    VelmarValidationStatus getValidationStatus() const { return mValidationStatus; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QWidget* getSelf() override { return this; }
    QString& getElementStyleSheet() override;
    void prepForStyleReload() override;
    void changeLang(QString lang);

private:
    static QString mPrivateStyleSheet;
    VelmarValidationStatus mValidationStatus = Normal;
};

} // namespace UIToolkit
} // namespace Velmar
