#pragma once

#include <QString>

// The commerce service's answer on where the user is and which currency applies.
struct GeoCountryT {
    QString country;
    QString currencyCountry;
    QString currency;
};
