#include "services/rest/GeoCountryResponse.h"

#include "services/config/LPXWrapper.h"
#include "services/config/OnlineRecordIO.h"

#include <QDomDocument>

#include <limits>

namespace Velmar {
namespace Services {

GeoCountryResponse::GeoCountryResponse(QNetworkReply* reply) : VelmarServiceResponse(reply) {}

QDateTime GeoCountryResponse::serverTimeFromHeaders(const QByteArray& date, const QByteArray* currentTime)
{
    QDateTime time;
    if (!date.isEmpty())
        time = QDateTime::fromString(QString::fromLatin1(date), Qt::RFC2822Date);
    if (time.isValid() || !currentTime)
        return time;
    bool converted = false;
    const qint64 seconds = currentTime->toLongLong(&converted, 10);
    // Seconds whose milliseconds do not fit count as not converted.
    constexpr qint64 kLimit = std::numeric_limits<qint64>::max() / 1000;
    if (!converted || seconds > kLimit || seconds < -kLimit)
        return QDateTime();
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000, Qt::UTC);
}

bool GeoCountryResponse::parseSuccessBody(QIODevice* body)
{
    // 1.
    const QByteArray currentTime = reply()->rawHeader("X-Velmar-CurrentTime");
    mServerTime = serverTimeFromHeaders(reply()->rawHeader("Date"),
                                        reply()->hasRawHeader("X-Velmar-CurrentTime") ? &currentTime : nullptr);
    // 2.
    QDomDocument document;
    if (!document.setContent(body))
        return false;
    // 3.
    LPXWrapper node(document, document.firstChildElement());
    readGeoCountry(&node, mRecord);
    return true;
}

} // namespace Services
} // namespace Velmar
