#pragma once
// A coloured strip with an icon and a text, shown by a window between its title bar and content
// (a banner) or over the whole window (a message).

#include "UIToolkit/VelmarUIBase.h"

#include <QWidget>

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QSpacerItem;

namespace Velmar {
namespace UIToolkit {

class VelmarBanner : public QWidget, public VelmarUIBase {
    Q_OBJECT
    Q_PROPERTY(IconType iconType READ getIconType WRITE setIconType)
    Q_PROPERTY(BannerType bannerType READ getBannerType WRITE setBannerType)
    Q_PROPERTY(QString text READ text WRITE setText)

public:
    enum BannerType { BannerUninitialized = 0, Banner = 1, Message = 2 };
    Q_ENUM(BannerType)
    enum IconType { IconUninitialized = 0, Error = 1, Success = 2, Info = 3, Notice = 4 };
    Q_ENUM(IconType)

    VelmarBanner(QWidget* parent, const IconType& icon, const BannerType& type);
    ~VelmarBanner() override;

    void setIconType(IconType type);
    IconType getIconType() const { return mIconType; }
    void setBannerType(BannerType type);
    BannerType getBannerType() const { return mBannerType; }
    void setText(const QString& text);
    QString text() const;

signals:
    void linkActivated(const QString& link);

protected:
    void formatLabel();
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QWidget* getSelf() override { return this; }
    QString& getElementStyleSheet() override;
    void prepForStyleReload() override;

private slots:
    void adjustWidgetSize(QWidget* widget);

private:
    void buildForm();
    void setSideMargins(int width);

    static QString mPrivateStyleSheet;

    QHBoxLayout* mHboxLayout = nullptr;
    QWidget* mInnerWidget = nullptr;
    QGridLayout* mGridLayout = nullptr;
    QLabel* mIcon = nullptr;
    QLabel* mLblText = nullptr;
    QSpacerItem* mLeftSpacer = nullptr;
    QSpacerItem* mRightSpacer = nullptr;
    IconType mIconType = IconUninitialized;
    BannerType mBannerType = BannerUninitialized;
};

} // namespace UIToolkit
} // namespace Velmar
