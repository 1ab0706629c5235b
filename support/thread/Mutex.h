#pragma once
// The lock of the support libraries: recursive for its owner, either inside one process (a
// critical section) or shared between processes (a system mutex, optionally named).

#include "support/thread/ThreadTime.h"

#include "oslayer/Sync.h"

namespace Yarro {
namespace Thread {

struct MutexParameters {
    static constexpr int kNameCapacity = 128;

    // A null name is an empty one; a longer one is cut to 127 characters.
    explicit MutexParameters(bool intraProcess = true, const char* name = nullptr);

    bool mIntraProcess;
    char mName[kNameCapacity];
};

class Mutex {
public:
    // With parameters: Init with them. Without: Init as an unnamed intra-process mutex when
    // `useDefaults` is set, else left uninitialised.
    explicit Mutex(const MutexParameters* parameters = nullptr, bool useDefaults = true);
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // False for null parameters or when the system mutex cannot be made.
    bool Init(const MutexParameters* parameters);

    // The new lock count (1 or more); -2 when the deadline passed first; -1 on error.
    int Lock(ThreadTime timeout = kTimeoutNone);
    // The lock count left.
    int Unlock();

private:
    oslayer::CriticalSection mCriticalSection;
    oslayer::HMUTEX mSystemMutex = nullptr;
    int mLockCount = 0;
    bool mIntraProcess = true;
};

} // namespace Thread
} // namespace Yarro
