#pragma once
// The toolkit's single-line edit: validation states through its sheet, a password mode and an
// optional search icon at the right end that reports clicks.

#include "UIToolkit/VelmarUIBase.h"

#include <QCursor>
#include <QLineEdit>
#include <QPixmap>
#include <QRect>

namespace Velmar {
namespace UIToolkit {

class VelmarSingleLineEdit : public QLineEdit, public VelmarUIBase {
    Q_OBJECT
    Q_PROPERTY(bool password READ passwordView WRITE setPasswordView)
    Q_PROPERTY(VelmarValidationStatus validationStatus READ getValidationStatus WRITE setValidationStatus)
    Q_PROPERTY(VelmarInputAccessory accessory READ getInputAccessory WRITE setInputAccessory)

public:
    enum VelmarValidationStatus { Normal = 0, Validating = 1, Valid = 2, Invalid = 3 };
    Q_ENUM(VelmarValidationStatus)
    enum VelmarInputAccessory { None = 0, Search = 1 };
    Q_ENUM(VelmarInputAccessory)

    explicit VelmarSingleLineEdit(QWidget* parent = nullptr);
    ~VelmarSingleLineEdit() override;

    void setPasswordView(bool on);
    bool passwordView() const { return mPasswordView; }
    void setValidationStatus(VelmarValidationStatus status);
    VelmarValidationStatus getValidationStatus() const { return mValidationStatus; }
    // Search keeps 13 pixels at the right for the icon.
    void setInputAccessory(VelmarInputAccessory accessory);
    VelmarInputAccessory getInputAccessory() const { return mAccessory; }

signals:
    void accessoryClicked();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    QWidget* getSelf() override { return this; }
    QString& getElementStyleSheet() override;
    void prepForStyleReload() override;

private:
    void placeAccessory();
    bool onAccessory(const QPoint& pos) const;

    static QString mPrivateStyleSheet;
    bool mPasswordView = false;
    VelmarValidationStatus mValidationStatus = Normal;
    VelmarInputAccessory mAccessory = None;
    QPixmap mSearchIcon;
    QRect mAccessoryRect;
    bool mAccessoryPressed = false;
    QCursor mDefaultCursor;
};

} // namespace UIToolkit
} // namespace Velmar
