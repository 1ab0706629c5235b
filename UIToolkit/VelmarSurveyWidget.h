#pragma once
// One question on an eleven-point scale, 0 to 10: a row of radio buttons with their numbers under
// them and a caption at each end. The result is the chosen number, or -1 while none is chosen.

#include "UIToolkit/VelmarUIBase.h"

#include <QWidget>

namespace Velmar {
namespace UIToolkit {

class VelmarLabel;
class VelmarRadioButton;

class VelmarSurveyWidget : public QWidget, public VelmarUIBase {
    Q_OBJECT
    Q_PROPERTY(short result READ getResult WRITE setResult)

public:
    explicit VelmarSurveyWidget(QWidget* parent = nullptr);
    ~VelmarSurveyWidget() override;

    short getResult() const { return mResult; }
    // 0 to 10 checks that value's button; anything else clears every button and the result
    // silently.
    void setResult(short result);

signals:
    void resultChanged(int result);

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    QWidget* getSelf() override { return this; }
    QString& getElementStyleSheet() override;
    void prepForStyleReload() override;

private slots:
    void btnToggled(bool checked);

private:
    void setupForm();

    static QString mPrivateStyleSheet;

    short mResult = -1;
    VelmarLabel* mNotLikelyLabel = nullptr;
    VelmarLabel* mExtremelyLikelyLabel = nullptr;
    VelmarRadioButton* mButtons[11] = {};
};

} // namespace UIToolkit
} // namespace Velmar
