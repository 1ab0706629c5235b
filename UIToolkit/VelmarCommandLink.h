#pragma once
// A two-line command link: a bold title and a wrapped description beside an icon, sized to its text.

#include "UIToolkit/VelmarUIBase.h"

#include <QPushButton>

class QGridLayout;
class QHBoxLayout;
class QVBoxLayout;
class QLabel;

namespace Velmar {
namespace UIToolkit {

class VelmarLabel;

class VelmarCommandLink : public QPushButton, public VelmarUIBase {
    Q_OBJECT
    Q_PROPERTY(QString text READ getText WRITE setText)
    Q_PROPERTY(QString description READ getDescription WRITE setDescription)
    Q_PROPERTY(bool fixedHeight READ getFixedHeightProp WRITE setFixedHeightProp)

public:
    explicit VelmarCommandLink(QWidget* parent = nullptr);
    VelmarCommandLink(const QString& text, QWidget* parent = nullptr);
    VelmarCommandLink(const QString& text, const QString& description, QWidget* parent = nullptr);
    ~VelmarCommandLink() override;

    void setText(const QString& text);
    QString getText() const { return mText; }
    void setDescription(const QString& description);
    QString getDescription() const { return mDescription; }
    // With a fixed height the link is exactly as high as its text needs.
    void setFixedHeightProp(bool on);
    bool getFixedHeightProp() const { return mFixedHeight; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QWidget* getSelf() override { return this; }
    QString& getElementStyleSheet() override;
    void prepForStyleReload() override;
    void changeLang(QString lang);

private:
    void buildForm();
    void init();
    void updateFixedHeight();
    int getWidgetHeight() const;
    QFont titleFont() const;
    QFont descriptionFont() const;

    static QString mPrivateStyleSheet;
    QString mText;
    QString mDescription;
    bool mFixedHeight = false;
    QGridLayout* gridLayout = nullptr;
    VelmarLabel* lblText = nullptr;
    VelmarLabel* lblDescription = nullptr;
};

} // namespace UIToolkit
} // namespace Velmar
