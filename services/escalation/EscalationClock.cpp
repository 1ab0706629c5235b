#include "services/escalation/EscalationClock.h"

#include "oslayer/Sync.h"
#include "oslayer/Tick.h"

#include <mutex>

namespace Velmar {
namespace Escalation {

namespace {

struct ManualClock {
    std::mutex mutex;
    bool manual = false;
    quint32 now = 0;
    QList<int> sleeps;
};

ManualClock& manualClock()
{
    static ManualClock clock;
    return clock;
}

} // namespace

quint32 EscalationClock::tickCount()
{
    ManualClock& clock = manualClock();
    std::lock_guard<std::mutex> lock(clock.mutex);
    return clock.manual ? clock.now : oslayer::GetTickCount();
}

void EscalationClock::sleep(int milliseconds)
{
    {
        ManualClock& clock = manualClock();
        std::lock_guard<std::mutex> lock(clock.mutex);
        if (clock.manual) {
            clock.now += static_cast<quint32>(milliseconds);
            clock.sleeps.append(milliseconds);
            return;
        }
    }
    oslayer::Sleep(static_cast<oslayer::DWORD>(milliseconds));
}

void EscalationClock::setManualForTest(bool manual)
{
    ManualClock& clock = manualClock();
    std::lock_guard<std::mutex> lock(clock.mutex);
    clock.manual = manual;
    clock.now = oslayer::GetTickCount();
    clock.sleeps.clear();
}

void EscalationClock::advanceForTest(int milliseconds)
{
    ManualClock& clock = manualClock();
    std::lock_guard<std::mutex> lock(clock.mutex);
    clock.now += static_cast<quint32>(milliseconds);
}

QList<int> EscalationClock::takeSleepsForTest()
{
    ManualClock& clock = manualClock();
    std::lock_guard<std::mutex> lock(clock.mutex);
    QList<int> sleeps;
    sleeps.swap(clock.sleeps);
    return sleeps;
}

} // namespace Escalation
} // namespace Velmar
