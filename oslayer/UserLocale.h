#pragma once
// The user's language and country, as National Language Support reports them, read from the POSIX
// locale of the process (LC_ALL, else LC_MESSAGES, else LANG).

#include <cstdint>

namespace oslayer {

constexpr std::int32_t GEOCLASS_NATION = 16;
constexpr std::int32_t GEO_ISO2 = 4;

// The LANGID of the locale's language and country (else its language); 0x0409 when the locale
// names none, as a system without a user locale answers.
std::uint16_t GetUserDefaultLangID();

// A location id for the locale's territory ("de_AT": Austria); -1 (GEOID_NOT_AVAILABLE) when the
// locale names no territory.
std::int32_t GetUserGeoID(std::int32_t geoClass);

// GEO_ISO2 of a location id from GetUserGeoID: its letters, terminated; the count written with
// the terminator, or 0 for another type, an unknown location or a buffer too small.
std::int32_t GetGeoInfoA(std::int32_t location, std::int32_t geoType, char* buffer, std::int32_t size,
                         std::uint16_t language);

} // namespace oslayer
