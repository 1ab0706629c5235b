#pragma once
// A slider whose value jumps to the point clicked instead of stepping by a page.

#include "UIToolkit/VelmarUIBase.h"

#include <QSlider>

namespace Velmar {
namespace UIToolkit {

class VelmarSlider : public QSlider, public VelmarUIBase {
    Q_OBJECT

public:
    explicit VelmarSlider(QWidget* parent = nullptr);
    ~VelmarSlider() override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    QWidget* getSelf() override { return this; }
    QString& getElementStyleSheet() override;
    void prepForStyleReload() override;

private:
    static QString mPrivateStyleSheet;
};

} // namespace UIToolkit
} // namespace Velmar
