#pragma once
// The content of a message window: icon, title, wrapped text and an optional extra widget, all
// scrolling vertically.

#include "UIToolkit/VelmarUIBase.h"

#include <QFrame>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace Velmar {
namespace UIToolkit {

class VelmarLabel;

struct VelmarMsgBoxForm {
    QVBoxLayout* mainLayout = nullptr;
    QWidget* titleContainer = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* icon = nullptr;
    VelmarLabel* lblMsgBoxTitle = nullptr;
    QScrollArea* scrollArea = nullptr;
    QWidget* scrollWidget = nullptr;
    QVBoxLayout* scrollLayout = nullptr;
    VelmarLabel* lblMsgBoxText = nullptr;

    void setupUi(QFrame* box);
};

class VelmarMsgBox : public QFrame, public VelmarUIBase {
    Q_OBJECT

public:
    // Only the codes pass between caller and message box.
    enum IconType {
        NoIcon = 0,
        Error = 1,
        Info = 2,
        Notice = 3,
        Success = 4,
    };
    Q_ENUM(IconType)

    VelmarMsgBox(IconType icon, const QString& title, const QString& text, QWidget* content, QWidget* parent);
    // Only the parent is used.
    VelmarMsgBox(QWidget* unused, QWidget* parent);
    ~VelmarMsgBox() override;

    void setup(IconType icon, const QString& title, const QString& text, QWidget* content);
    void setTitle(const QString& title);
    QString getTitle() const;
    VelmarLabel* getTitleLabel() const;
    void setText(const QString& text);
    QString getText() const;
    VelmarLabel* getTextLabel() const;
    void setIcon(IconType icon);
    IconType iconType() const { return mIconType; }
    void setContent(QWidget* content);
    QWidget* content() const { return mContent; }
    void removeContent();
    void setHasDynamicWidth(const bool& on);
    void setPreventAdjustScrollHeight(bool prevent) { mPreventAdjustScrollHeight = prevent; }
    bool getPreventAdjustScrollHeight() const { return mPreventAdjustScrollHeight; }
    QString userInfo() const { return mUserInfo; }
    void setUserInfo(const QString& info) { mUserInfo = info; }
    QScrollArea* scrollArea() const;
    virtual void retranslate() {}

protected slots:
    void adjustScrollAreaHeight(int min, int max);
    void adjustToScrollAreaWidth(int min, int max);

protected:
    void init(IconType icon, const QString& title, const QString& text, QWidget* content);
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QWidget* getSelf() override { return this; }
    QString& getElementStyleSheet() override;
    void prepForStyleReload() override;

private:
    static QString mPrivateStyleSheet;

    QString mUserInfo;
    VelmarMsgBoxForm* mUi = nullptr;
    IconType mIconType = NoIcon;
    QWidget* mContent = nullptr;
    bool mPreventAdjustScrollHeight = false;
};

} // namespace UIToolkit
} // namespace Velmar
