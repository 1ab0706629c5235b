#pragma once
// The content templates of a message window: some content above a row of standard buttons with a
// corner widget.

#include "UIToolkit/VelmarUIBase.h"

#include <QDialogButtonBox>
#include <QWidget>

class QFrame;
class QHBoxLayout;
class QVBoxLayout;

namespace Velmar {
namespace UIToolkit {

class VelmarButtonBox;

struct VelmarWindowTemplateForm {
    QVBoxLayout* layout = nullptr;
    QFrame* exitInfo = nullptr;
    QHBoxLayout* exitLayout = nullptr;
    QWidget* cornerContent = nullptr;
    VelmarButtonBox* buttonBox = nullptr;

    void setupUi(QWidget* templ);
};

class VelmarWindowTemplateBase : public QWidget, public VelmarUIBase {
    Q_OBJECT

public:
    explicit VelmarWindowTemplateBase(QWidget* parent);
    ~VelmarWindowTemplateBase() override;

    virtual void setContent(QWidget* content) = 0;
    virtual QWidget* getContent() const = 0;

    VelmarButtonBox* getButtonBox() const;
    QWidget* getCornerContent() const;
    void setCornerContent(QWidget* widget);
    void addButtons(QFlags<QDialogButtonBox::StandardButton> buttons);
    QFrame* exitInfo() const;

protected slots:
    void onButtonAdded();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QWidget* getSelf() override { return this; }
    QString& getElementStyleSheet() override;
    void prepForStyleReload() override;

    static QString mPrivateStyleSheet;

    VelmarWindowTemplateForm* mUi = nullptr;
};

} // namespace UIToolkit
} // namespace Velmar
