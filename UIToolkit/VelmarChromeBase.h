#pragma once
// The frameless, translucent top-level dialog that draws its own chrome: an outer frame with a
// shadowed border image, an inner frame, a title-bar container, optional banners and a content
// area. The general window and the notification toast build on it.

#include "UIToolkit/VelmarBanner.h"
#include "UIToolkit/VelmarUIBase.h"

#include <QDialog>
#include <QMargins>

class QFrame;
class QVBoxLayout;

namespace Velmar {
namespace UIToolkit {

// The chrome's widgets, built by the derived class through setupUi.
struct VelmarChromeForm {
    QVBoxLayout* gridLayout = nullptr;
    QFrame* outerFrame = nullptr;
    QVBoxLayout* outFrameLayout = nullptr;
    QFrame* innerFrame = nullptr;
    QVBoxLayout* innerVLayout = nullptr;
    QWidget* titlebar = nullptr;
    QVBoxLayout* contentLayout = nullptr;

    void setupUi(QDialog* dialog);
};

class VelmarChromeBase : public QDialog, public VelmarUIBase {
    Q_OBJECT

public:
    explicit VelmarChromeBase(QWidget* parent = nullptr);
    ~VelmarChromeBase() override;

    virtual void setContent(QWidget* content);
    virtual QWidget* content() const { return mContent; }
    virtual QMargins borderWidths() const = 0;
    virtual void setBannerVisible(const bool& visible) = 0;
    virtual void setMsgBannerVisible(const bool& visible) = 0;
    virtual void ensureCreatedMsgBanner() = 0;

    void removeContent();
    void setContentMargin(const int& margin);
    QWidget* titleBar() const;
    QFrame* innerFrame() const;

    void setBannerText(const QString& text);
    void setBannerIconType(const VelmarBanner::IconType& type);
    void setMsgBannerText(const QString& text);
    void setMsgBannerIconType(const VelmarBanner::IconType& type);
    QString bannerText() const;
    bool bannerVisible() const;
    QString msgBannerText() const;
    bool msgBannerVisible() const;
    VelmarBanner::IconType bannerIconType() const;
    VelmarBanner::IconType msgBannerIconType() const;

protected:
    void ensureCreatedBanner();
    QWidget* getSelf() override { return this; }

    QWidget* mContent = nullptr;
    VelmarChromeForm* mUi = nullptr;
    VelmarBanner* mBanner = nullptr;
    VelmarBanner* mMsgBanner = nullptr;
};

} // namespace UIToolkit
} // namespace Velmar
