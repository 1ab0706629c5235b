#pragma once
// The commerce service's answer to the geo and commerce country question; its reply headers
// also carry the server's current time.

#include "services/config/GeoCountryT.h"
#include "services/rest/VelmarServiceResponse.h"

#include <QDateTime>

namespace Velmar {
namespace Services {

class GeoCountryResponse : public VelmarServiceResponse {
    Q_OBJECT

public:
    explicit GeoCountryResponse(QNetworkReply* reply);

    QString geoCountry() const { return mRecord.country; }
    QString commerceCountry() const { return mRecord.currencyCountry; }
    QString commerceCurrency() const { return mRecord.currency; }
    // The server time of the reply; invalid when its headers gave none.
    QDateTime getCurrentServerTime() const { return mServerTime; }

    // The time the headers give: "Date" (RFC 2822) first, else "X-Velmar-CurrentTime" (seconds
    // since 1970 UTC); invalid when neither converts.
    static QDateTime serverTimeFromHeaders(const QByteArray& date, const QByteArray* currentTime);

protected:
    bool parseSuccessBody(QIODevice* body) override;

private:
    GeoCountryT mRecord;
    QDateTime mServerTime;
};

} // namespace Services
} // namespace Velmar
