#pragma once
// A combo box that lets the wheel scroll its parent while the list is closed.

#include "UIToolkit/VelmarUIBase.h"

#include <QComboBox>

namespace Velmar {
namespace UIToolkit {

class VelmarDropdown : public QComboBox, public VelmarUIBase {
    Q_OBJECT

public:
    explicit VelmarDropdown(QWidget* parent = nullptr);
    ~VelmarDropdown() override;

    // The list opens exactly as wide as the dropdown.
    void showPopup() override;
    // Whether the event being handled is a wheel event that the open list receives.
    bool isWheel() const { return mWheel; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QWidget* getSelf() override { return this; }
    QString& getElementStyleSheet() override;
    void prepForStyleReload() override;

private:
    bool popupVisible() const;

    static QString mPrivateStyleSheet;
    bool mWheel = false;
};

} // namespace UIToolkit
} // namespace Velmar
