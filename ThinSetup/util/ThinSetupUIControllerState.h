#pragma once

#include <QMetaType>
#include <QtGlobal>

namespace Velmar {
namespace ThinSetup {

// The installer page's UI state as the UI controller keeps it. The UI controller is not part of
// this build yet; the value only travels.
struct ThinSetupUIControllerState {
    qint32 state = 0;
    qint32 previousState = 0;
    qint32 flags = 0;
};

} // namespace ThinSetup
} // namespace Velmar

Q_DECLARE_METATYPE(Velmar::ThinSetup::ThinSetupUIControllerState)
