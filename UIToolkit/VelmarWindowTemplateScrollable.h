#pragma once
// Any content in a vertically scrolling area above a row of standard buttons.

#include "UIToolkit/VelmarWindowTemplateBase.h"

class QScrollArea;

namespace Velmar {
namespace UIToolkit {

class VelmarWindowTemplateScrollable : public VelmarWindowTemplateBase {
    Q_OBJECT

public:
    explicit VelmarWindowTemplateScrollable(QWidget* parent);
    ~VelmarWindowTemplateScrollable() override;

    void setContent(QWidget* content) override;
    QWidget* getContent() const override;
    QScrollArea* scrollArea() const { return mScrollArea; }

protected slots:
    void adjustScrollAreaSize(int min, int max);

private:
    QScrollArea* mScrollArea = nullptr;
};

} // namespace UIToolkit
} // namespace Velmar
