#pragma once
// A small square button showing a monochrome icon tinted by its state: grey, white under the mouse
// or while pressed, half-transparent when disabled; a pressed icon sits one pixel lower.

#include "UIToolkit/VelmarUIBase.h"

#include <QPixmap>
#include <QPushButton>

#include <memory>

namespace Velmar {
namespace UIToolkit {

class VelmarIconButton : public QPushButton, public VelmarUIBase {
    Q_OBJECT
    Q_PROPERTY(QPixmap icon READ getIcon WRITE setIcon)

public:
    explicit VelmarIconButton(QWidget* parent = nullptr);
    ~VelmarIconButton() override;

    // A null pixmap removes the icon.
    void setIcon(const QPixmap& icon);
    QPixmap getIcon() const { return mIcon; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QWidget* getSelf() override { return this; }
    QString& getElementStyleSheet() override;
    void prepForStyleReload() override;
    void changeLang(QString lang);

private:
    void updateState();
    void trackInput(QEvent* event);

    static QString mPrivateStyleSheet;
    QPixmap mIcon;
    std::unique_ptr<QPixmap> mTintedIcon;
    bool mHover = false;
    bool mPressed = false;
};

} // namespace UIToolkit
} // namespace Velmar
