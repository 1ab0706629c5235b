#pragma once
// The close button of a tab. Presses and drags pass through to the tab bar, so that a tab can be
// moved by its close button; a release without a drag closes the tab.

#include <QPoint>
#include <QPushButton>

namespace Velmar {
namespace UIToolkit {

class VelmarTabCloseButton : public QPushButton {
    Q_OBJECT

public:
    explicit VelmarTabCloseButton(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void repolish();

    bool mPressed = false;
    bool mDragged = false;
    QPoint mPressPos;
    int mDragDistance = 0;
};

} // namespace UIToolkit
} // namespace Velmar
