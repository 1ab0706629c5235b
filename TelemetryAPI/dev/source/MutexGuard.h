#pragma once
// Holds a Yarro::Thread::Mutex for one scope.

#include "support/thread/Mutex.h"

namespace VelmarTelemetry {

class MutexGuard {
public:
    explicit MutexGuard(Yarro::Thread::Mutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~MutexGuard() { m_mutex.Unlock(); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    Yarro::Thread::Mutex& m_mutex;
};

} // namespace VelmarTelemetry
