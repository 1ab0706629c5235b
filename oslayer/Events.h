#pragma once
// Events (CreateEventW, OpenEventW, SetEvent, ResetEvent and the wait on them). An unnamed event
// lives in this process; a named one is a small shared file under <root>/objects/ (kind "event",
// see NamedObjectPath.h) that every process of the machine root maps, so that one process sets
// what another waits for. A named event ends with its last handle in any process (or with the
// last process that held one): the next create makes it anew, and an open finds nothing. Waits
// block in the kernel (a futex on the shared word), never poll.

#include "oslayer/PipeServer.h"
#include "oslayer/WinError.h"

#include <memory>
#include <string>
#include <vector>

namespace oslayer {

constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;

struct EventObject;

// An owning event handle; its copies share it. Closing it ends a named event only when no other
// handle of it is left.
class EventHandle {
public:
    EventHandle() = default;
    explicit EventHandle(std::shared_ptr<EventObject> object) : m_object(std::move(object)) {}
    bool isValid() const { return m_object != nullptr; }
    explicit operator bool() const { return isValid(); }
    void close() { m_object.reset(); }
    EventObject* object() const { return m_object.get(); }

private:
    std::shared_ptr<EventObject> m_object;
};

// CreateEventW: an empty `name` makes an unnamed event. A named one is opened when it exists
// (last error ERROR_ALREADY_EXISTS, its state and reset kind kept), else created with
// `initialState`. The file of a new named event is open to every account (mode 666) when the
// descriptor's DACL lets an everyone-class group modify it, else to its creator only. An invalid
// handle with the last error on failure (ERROR_ACCESS_DENIED when the file refuses the caller).
EventHandle CreateEventW(const SECURITY_ATTRIBUTES* attributes, bool manualReset, bool initialState,
                         const std::u16string& name);

// OpenEventW: ERROR_FILE_NOT_FOUND when no event of that name exists.
EventHandle OpenEventW(DWORD desiredAccess, bool inheritHandle, const std::u16string& name);

bool SetEvent(const EventHandle& event);
bool ResetEvent(const EventHandle& event);

// WAIT_OBJECT_0 once the event is signalled (an auto-reset event is reset by the waiter that
// takes it), WAIT_TIMEOUT after `milliseconds` (INFINITE: never), WAIT_FAILED for an invalid one.
DWORD WaitForSingleObject(const EventHandle& event, DWORD milliseconds);

// WaitForMultipleObjects for events, waiting for any one of them (`waitAll` false; true is not
// supported: ERROR_INVALID_PARAMETER): WAIT_OBJECT_0 + the lowest index that is signalled,
// WAIT_TIMEOUT, or WAIT_FAILED. At most 128 events. Sleeps in the kernel on all of them at once.
DWORD WaitForMultipleObjects(const std::vector<EventHandle>& events, bool waitAll, DWORD milliseconds);

} // namespace oslayer
