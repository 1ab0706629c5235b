#pragma once
// The toolkit's styled label: a typographic type with its own sheet, colour styles chosen by the
// sheets from dynamic properties, hyperlink behaviour and elision to a number of lines.

#include "UIToolkit/VelmarUIBase.h"

#include <QLabel>

namespace Velmar {
namespace UIToolkit {

class VelmarLabel : public QLabel, public VelmarUIBase {
    Q_OBJECT
    Q_PROPERTY(LabelType labelType READ getLabelType WRITE setLabelType)
    Q_PROPERTY(VelmarValidationStatus validationStatus READ getValidationStatus WRITE setValidationStatus)
    Q_PROPERTY(bool hyperlink READ getHyperlink WRITE setHyperlink)
    Q_PROPERTY(HyperlinkStyle hyperlinkStyle READ getHyperlinkStyle WRITE setHyperlinkStyle)
    Q_PROPERTY(SpecialColorStyle specialColorStyle READ getSpecialColorStyle WRITE setSpecialColorStyle)
    Q_PROPERTY(bool hyperlinkArrow READ getHyperlinkArrow WRITE setHyperlinkArrow)
    Q_PROPERTY(Qt::TextElideMode elideMode READ getElideMode WRITE setElideMode)
    Q_PROPERTY(int maxNumLines READ getMaxNumLines WRITE setMaxNumLines)

public:
    enum LabelType {
        DialogUninitialized = 0,
        DialogLabel = 1,
        DialogDescription = 2,
        DialogTitle = 3,
        DialogSmall = 4,
        DialogStatus = 5,
        DialogFieldName = 6,
        ToastDescription = 7,
    };
    Q_ENUM(LabelType)
    enum HyperlinkStyle { Uninitialized = 0, Blue = 1, Black = 2, LightBlue = 3 };
    Q_ENUM(HyperlinkStyle)
    enum SpecialColorStyle {
        Color_Normal = 0,
        Color_Red = 1,
        Color_Green = 2,
        Color_LightGrey = 3,
        Color_White = 4,
        Color_Blue = 5,
        Color_Black = 6,
        Color_LightBlue = 7,
    };
    Q_ENUM(SpecialColorStyle)
    enum VelmarValidationStatus { Normal = 0, Validating = 1, Valid = 2, Invalid = 3 };
    Q_ENUM(VelmarValidationStatus)
    enum HyperlinkState { StatePlain = 0, StateHover = 1, StateActive = 2 };

    explicit VelmarLabel(QWidget* parent = nullptr);
    ~VelmarLabel() override;

    void setLabelType(LabelType type);
    LabelType getLabelType() const { return mLabelType; }
    void setHyperlink(bool on);
    bool getHyperlink() const { return mHyperlink; }
    void setHyperlinkStyle(HyperlinkStyle style);
    HyperlinkStyle getHyperlinkStyle() const { return mHyperlinkStyle; }
    void setSpecialColorStyle(SpecialColorStyle style);
    SpecialColorStyle getSpecialColorStyle() const { return mSpecialColorStyle; }
    void setValidationStatus(const VelmarValidationStatus& status);
    VelmarValidationStatus getValidationStatus() const { return mValidationStatus; }
    void setElideMode(Qt::TextElideMode mode);
    Qt::TextElideMode getElideMode() const { return mElideMode; }
    // Values of 0 or less store 1; word wrap is on exactly for more than one line.
    void setMaxNumLines(const int& lines);
    int getMaxNumLines() const { return mMaxNumLines; }
    void setText(const QString& text);
    // Whether the elided painting cuts the text: never with Qt::ElideNone.
    bool isShowingElide() const;
    // A small arrow beside the text's end; a second request keeps the one arrow.
    void setHyperlinkArrow(bool on);
    bool getHyperlinkArrow() const { return mHyperlinkArrow != nullptr; }

    static constexpr int ARROW_OFFSET_X = 7;

signals:
    void clicked();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QWidget* getSelf() override { return this; }
    QString& getElementStyleSheet() override;
    void prepForStyleReload() override;
    void setKerning(bool on);
    virtual void updateHyperlinkState(HyperlinkState state);

private:
    void restyle();
    QString& rawSheetOf(LabelType type);
    QRect textBounds() const;
    void placeArrow();
    void paintLines(QPainter& painter);
    void paintFocusMark(QPainter& painter);

    static QString mPrivateStyleSheetDialogLabel;
    static QString mPrivateStyleSheetDialogDescription;
    static QString mPrivateStyleSheetDialogTitle;
    static QString mPrivateStyleSheetDialogSmall;
    static QString mPrivateStyleSheetDialogFieldName;
    static QString mPrivateStyleSheetDialogStatus;
    static QString mPrivateStyleSheetToastDescription;

    QString mStyleSheet;
    LabelType mLabelType = DialogUninitialized;
    VelmarValidationStatus mValidationStatus = Normal;
    Qt::TextElideMode mElideMode = Qt::ElideNone;
    HyperlinkStyle mHyperlinkStyle = Uninitialized;
    SpecialColorStyle mSpecialColorStyle = Color_Normal;
    bool mHyperlink = false;
    int mMaxNumLines = 1;
    bool mHovered = false;
    bool mPressed = false;
    bool mKeyboardFocus = false;
    QLabel* mHyperlinkArrow = nullptr;
    int mArrowOffsetY = 0;
};

} // namespace UIToolkit
} // namespace Velmar
