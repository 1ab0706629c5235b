#include "services/rest/GeoCountryResponse.h"

namespace Velmar {
namespace Services {

GeoCountryResponse::GeoCountryResponse(QObject* parent)
    : QObject(parent)
{
}

QDateTime GeoCountryResponse::getCurrentServerTime() const
{
    // No reply is ever read here, so there is no server time.
    return {};
}

void GeoCountryResponse::failLater(restError code)
{
    QMetaObject::invokeMethod(
        this,
        [this, code] {
            emit error(code);
            emit finished();
        },
        Qt::QueuedConnection);
}

} // namespace Services
} // namespace Velmar
