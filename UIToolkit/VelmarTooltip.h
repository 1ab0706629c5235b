#pragma once
// A small question-mark icon whose tool tip (the widget's ordinary one) shows as soon as the
// pointer enters it instead of after the usual delay.

#include "UIToolkit/VelmarUIBase.h"

#include <QWidget>

namespace Velmar {
namespace UIToolkit {

class VelmarTooltip : public QWidget, public VelmarUIBase {
    Q_OBJECT

public:
    explicit VelmarTooltip(QWidget* parent = nullptr);
    ~VelmarTooltip() override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEvent* event) override;
    QWidget* getSelf() override { return this; }
    QString& getElementStyleSheet() override;
    void prepForStyleReload() override;

private:
    static QString mPrivateStyleSheet;
};

} // namespace UIToolkit
} // namespace Velmar
