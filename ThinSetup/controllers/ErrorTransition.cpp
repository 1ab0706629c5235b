#include "ThinSetup/controllers/ErrorTransition.h"

#include "ThinSetup/controllers/IThinSetupController.h"
#include "services/log/Logger.h"

#include <QStateMachine>

namespace Velmar {
namespace ThinSetup {

void ErrorTransition::onTransition(QEvent* event)
{
    if (!event)
        return;
    auto* controller = qobject_cast<IThinSetupController*>(senderObject());
    if (!controller || event->type() != QEvent::StateMachineSignal)
        return;
    const QList<QVariant> arguments = static_cast<QStateMachine::SignalEvent*>(event)->arguments();
    const ThinSetupError error = arguments.isEmpty() ? ThinSetupError() : arguments.first().value<ThinSetupError>();
    LOG_ERROR << "ThinSetupController transtioning to error state: " << error.toString();
    controller->handleError(error);
}

} // namespace ThinSetup
} // namespace Velmar
