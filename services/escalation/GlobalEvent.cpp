#include "services/escalation/GlobalEvent.h"

#include "services/log/Logger.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/SecurityDescriptor.h"

namespace Velmar {
namespace Escalation {

bool CreateGlobalEvent(QString name, oslayer::EventHandle* event)
{
    // 1. to 4.: a descriptor whose DACL gives Everyone (the world SID) every right on the event.
    // Tripwires are set across accounts and by the elevated copy, so the event is everyone's.
    oslayer::SecurityDescriptorPtr descriptor;
    if (!oslayer::ConvertStringSecurityDescriptorToSecurityDescriptorW(u"D:(A;;0x1F0003;;;WD)", 1, descriptor)) {
        LOG_ERROR << "Unable to update DACL. Error: " << static_cast<int>(oslayer::GetLastError());
        return false;
    }
    oslayer::SECURITY_ATTRIBUTES attributes;
    attributes.descriptor = descriptor.get();
    attributes.inheritHandle = false;
    // 5.
    oslayer::EventHandle handle =
        oslayer::CreateEventW(&attributes, true, false, (QStringLiteral("Global\\") + name).toStdU16String());
    const bool created = handle.isValid();
    if (event)
        *event = std::move(handle);
    return created;
}

} // namespace Escalation
} // namespace Velmar
