#pragma once
// The icon of a tab: a flat button that lets every mouse press, move and release through to the
// tab and the bar.

#include <QPushButton>

namespace Velmar {
namespace UIToolkit {

class VelmarTabIcon : public QPushButton {
    Q_OBJECT

public:
    explicit VelmarTabIcon(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

} // namespace UIToolkit
} // namespace Velmar
