#pragma once

#include <QSignalTransition>

namespace Velmar {
namespace ThinSetup {

// The transition of a failing state into kError: logs the error and lets the flow handle it
// before kError is entered.
class ErrorTransition : public QSignalTransition {
    Q_OBJECT

public:
    using QSignalTransition::QSignalTransition;

protected:
    void onTransition(QEvent* event) override;
};

} // namespace ThinSetup
} // namespace Velmar
