#pragma once
// The clock of the escalation client and the service control functions: their elapsed times, the
// 2000 ms waits and the polling of a starting or stopping service. Tests replace it by a manual
// clock that moves only when the code under test waits, so that long waits take no time.

#include <QList>
#include <QtGlobal>

namespace Velmar {
namespace Escalation {

class EscalationClock {
public:
    // Milliseconds of the monotonic clock, cut to 32 bits (GetTickCount).
    static quint32 tickCount();
    static void sleep(int milliseconds);

    // Test seam: with `manual` on, the clock stands still except for sleep() and
    // advanceForTest(), and every sleep is recorded instead of waited.
    static void setManualForTest(bool manual);
    static void advanceForTest(int milliseconds);
    // The recorded sleeps in order; the record is emptied.
    static QList<int> takeSleepsForTest();
};

} // namespace Escalation
} // namespace Velmar
