#include "oslayer/ErrorMapping.h"
#include "oslayer/Sync.h"

#include <chrono>
#include <condition_variable>

namespace oslayer {

struct EventObject {
    std::mutex mutex;
    std::condition_variable changed;
    bool manualReset = false;
    bool signalled = false;
};

HEVENT CreateEventA(bool manualReset, bool initialState, const char* name)
{
    if (name && *name) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto* event = new EventObject;
    event->manualReset = manualReset;
    event->signalled = initialState;
    return event;
}

bool SetEvent(HEVENT event)
{
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(event->mutex);
        event->signalled = true;
    }
    if (event->manualReset)
        event->changed.notify_all();
    else
        event->changed.notify_one();
    return true;
}

bool ResetEvent(HEVENT event)
{
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    std::lock_guard<std::mutex> lock(event->mutex);
    event->signalled = false;
    return true;
}

DWORD WaitForSingleObject(HEVENT event, DWORD milliseconds)
{
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    std::unique_lock<std::mutex> lock(event->mutex);
    auto ready = [&] { return event->signalled; };
    if (milliseconds == INFINITE)
        event->changed.wait(lock, ready);
    else if (!event->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ready))
        return WAIT_TIMEOUT;
    if (!event->manualReset)
        event->signalled = false;
    return WAIT_OBJECT_0;
}

bool CloseHandle(HEVENT event)
{
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    delete event;
    return true;
}

} // namespace oslayer
