#pragma once
// The current UTC time for stamps that the online service checks: a time point and a monotonic
// timer started at it, so that a later change of the system clock does not move it. The time
// point is the local UTC time at creation until a server time is taken.

#include "services/rest/RestError.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>

#include <shared_mutex>

namespace Velmar {
namespace Services {

class TrustedClock : public QObject {
    Q_OBJECT

public:
    // Not guarded: the first call must come before other threads use the clock.
    static TrustedClock* instance();

    QDateTime nowUTC() const;
    bool isInitialized() const;
    void setServerDateTime(const QDateTime& time);
    // Asks the geo-country service once for the server time; initializeFinished() follows.
    void initialize();
    // Not locked.
    QElapsedTimer& timer() { return mElapsedTimer; }

signals:
    // Emitted while the clock's lock is held: a directly connected receiver must not read the clock.
    void serverDateTimeSet();
    void initializeFinished();
    void reset();

public slots:
    void onGeoCountryResponse();
    void onGeoCountryError(Velmar::Services::restError code);

private:
    TrustedClock();

    // A standard lock rather than Qt's: its locking is visible to ThreadSanitizer.
    mutable std::shared_mutex mLock;
    QDateTime mTimePoint;
    QElapsedTimer mElapsedTimer;
    bool mInitialized = false;

    static TrustedClock* sInstance;
};

} // namespace Services
} // namespace Velmar
