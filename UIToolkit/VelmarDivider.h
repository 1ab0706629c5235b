#pragma once
// A thin line between parts of a window, in one of six line styles, horizontal or vertical.

#include "UIToolkit/VelmarUIBase.h"

#include <QWidget>

namespace Velmar {
namespace UIToolkit {

class VelmarDivider : public QWidget, public VelmarUIBase {
    Q_OBJECT
    Q_PROPERTY(LineStyle lineStyle READ lineStyle WRITE setLineStyle)
    Q_PROPERTY(LineOrientation lineOrientation READ lineOrientation WRITE setLineOrientation)

public:
    // Fixed underlying types: values outside the lists reach the setters without undefined behaviour.
    enum LineStyle : int {
        Invalid = 0,
        DarkGrey_White = 1,
        DarkGrey_LightGrey = 2,
        LightGrey_White = 3,
        DarkGreen_LightGreen = 4,
        Dotted_DarkGrey = 5,
        Dotted_LightGrey = 6,
    };
    Q_ENUM(LineStyle)
    enum LineOrientation : int { Horizontal = 0, Vertical = 1 };
    Q_ENUM(LineOrientation)

    explicit VelmarDivider(QWidget* parent = nullptr);
    ~VelmarDivider() override;

    // Values outside the enumerations remove the property the sheet selects on.
    void setLineStyle(LineStyle style);
    LineStyle lineStyle() const { return mLineStyle; }
    void setLineOrientation(LineOrientation orientation);
    LineOrientation lineOrientation() const { return mLineOrientation; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QWidget* getSelf() override { return this; }
    QString& getElementStyleSheet() override;
    void prepForStyleReload() override;

private:
    static QString mPrivateStyleSheet;
    LineStyle mLineStyle = LightGrey_White;
    LineOrientation mLineOrientation = Horizontal;
};

} // namespace UIToolkit
} // namespace Velmar
