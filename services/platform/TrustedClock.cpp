#include "services/platform/TrustedClock.h"

#include "services/log/Logger.h"
#include "services/rest/GeoCountryClient.h"
#include "services/rest/GeoCountryResponse.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"

#include <mutex>
#include <shared_mutex>

namespace Velmar {
namespace Services {

TrustedClock* TrustedClock::sInstance = nullptr;

TrustedClock* TrustedClock::instance()
{
    if (!sInstance)
        sInstance = new TrustedClock();
    return sInstance;
}

TrustedClock::TrustedClock()
    : mTimePoint(QDateTime::currentDateTimeUtc())
{
    qRegisterMetaType<Velmar::Services::restError>();
    mElapsedTimer.start();
}

QDateTime TrustedClock::nowUTC() const
{
    std::shared_lock<std::shared_mutex> lock(mLock);
    QDateTime now = mTimePoint.addMSecs(mElapsedTimer.elapsed());
    // Marked UTC, not converted: the time point already is.
    now.setTimeSpec(Qt::UTC);
    return now;
}

bool TrustedClock::isInitialized() const
{
    std::shared_lock<std::shared_mutex> lock(mLock);
    return mInitialized;
}

void TrustedClock::setServerDateTime(const QDateTime& time)
{
    // An invalid time touches nothing of the clock, so it needs no lock.
    if (!time.isValid()) {
        LOG_ERROR << "Failed to initialize trusted clock.";
        GetTelemetryInterface()->Metric_ERROR_NOTIFY("TrustedClock", "serverDateTime invalid.");
        return;
    }
    {
        std::unique_lock<std::shared_mutex> lock(mLock);
        mTimePoint = time;
        mElapsedTimer.restart();
        mInitialized = true;
        LOG_DEBUG << "Initialized trusted clock to: " << time.toString(Qt::TextDate);
        emit serverDateTimeSet();
    }
    emit reset();
}

void TrustedClock::initialize()
{
    // 1.
    GeoCountryResponse* response = GeoCountryClient::getGeoAndCommerceCountry(QString());
    // 2.
    connect(response, &GeoCountryResponse::success, this, &TrustedClock::onGeoCountryResponse);
    connect(response, QOverload<restError>::of(&GeoCountryResponse::error), this, &TrustedClock::onGeoCountryError);
    connect(response, &GeoCountryResponse::finished, response, &QObject::deleteLater);
}

void TrustedClock::onGeoCountryResponse()
{
    auto* response = qobject_cast<GeoCountryResponse*>(sender());
    if (response) {
        const QDateTime serverTime = response->getCurrentServerTime();
        if (serverTime.isValid())
            setServerDateTime(serverTime);
    }
    emit initializeFinished();
}

void TrustedClock::onGeoCountryError(Velmar::Services::restError code)
{
    Q_UNUSED(code);
    emit initializeFinished();
}

} // namespace Services
} // namespace Velmar
