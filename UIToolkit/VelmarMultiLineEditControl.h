#pragma once
// The rich-text control inside a multi-line edit: it reports its keyboard focus to the frame
// around it and repaints that frame after each key, which lets an auto-expanding edit grow.

#include "UIToolkit/VelmarUIBase.h"

#include <QTextEdit>

namespace Velmar {
namespace UIToolkit {

class VelmarMultiLineEditControl : public QTextEdit, public VelmarUIBase {
    Q_OBJECT

public:
    explicit VelmarMultiLineEditControl(QWidget* parent = nullptr);
    ~VelmarMultiLineEditControl() override;

    // Public so that the edit around the control can hand it the keys it receives.
    void keyPressEvent(QKeyEvent* event) override;

signals:
    void objectFocusChanged(bool focusIn);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QWidget* getSelf() override { return this; }
    QString& getElementStyleSheet() override;
    void prepForStyleReload() override;

private:
    static QString mPrivateStyleSheet;
};

} // namespace UIToolkit
} // namespace Velmar
