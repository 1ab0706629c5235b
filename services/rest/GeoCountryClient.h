#pragma once
// Questions to the commerce service about where the user is.
//
// The REST client behind it is not part of this build yet: every question is answered with an
// error, so callers take their no-answer path.

#include <QString>

namespace Velmar {
namespace Services {

class GeoCountryResponse;

class GeoCountryClient {
public:
    // A new response that the caller owns; it emits error() and then finished() from the event
    // loop.
    static GeoCountryResponse* getGeoAndCommerceCountry(const QString& clientIp);
};

} // namespace Services
} // namespace Velmar
