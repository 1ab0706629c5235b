#include "ThinSetup/ShowUITripwire.h"

#include "ThinSetup/ThinSetupEntry.h"
#include "oslayer/ErrorMapping.h"
#include "services/log/Logger.h"

namespace Velmar {
namespace ThinSetup {

ShowUITripwire::ShowUITripwire(oslayer::EventHandle cancelEvent)
    : mCancelEvent(std::move(cancelEvent))
{
}

void ShowUITripwire::run()
{
    oslayer::EventHandle showEvent = oslayer::CreateEventW(nullptr, true, false, kShowUITripwireName);
    if (!showEvent) {
        LOG_ERROR << "Unable to open the show UI tripwire event, error: " << oslayer::GetLastError();
    } else {
        const oslayer::DWORD result = oslayer::WaitForMultipleObjects({showEvent, mCancelEvent}, false, oslayer::INFINITE);
        if (result == oslayer::WAIT_OBJECT_0) {
            LOG_EVENT << "Show UI tripwire activated.";
            emit showUITriggered();
        } else if (result == oslayer::WAIT_OBJECT_0 + 1) {
            LOG_EVENT << "Show UI Tripwire canceled.";
        }
    }
    deleteLater();
    showEvent.close();
}

} // namespace ThinSetup
} // namespace Velmar
