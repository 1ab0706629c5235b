#pragma once
// A web engine view that shows an animated ring: the web view container's loading page.

#include "UIToolkit/VelmarWebEngineView.h"

namespace Velmar {
namespace UIToolkit {

class VelmarSpinner : public VelmarWebEngineView {
    Q_OBJECT
    Q_PROPERTY(bool autoStart READ autoStart WRITE setAutoStart)

public:
    enum SpinnerType {
        SpinnerSmall = 0,
        SpinnerMedium = 1,
        SpinnerLarge = 2,
        SpinnerLarge_Dark = 3,
        SpinnerSmallValidating = 4,
    };
    Q_ENUM(SpinnerType)

    explicit VelmarSpinner(QWidget* parent = nullptr);

    bool autoStart() const { return mAutoStart; }
    void setAutoStart(bool) {}

public slots:
    void startSpinner();
    void stopSpinner();

private:
    bool mAutoStart = false;
};

} // namespace UIToolkit
} // namespace Velmar
