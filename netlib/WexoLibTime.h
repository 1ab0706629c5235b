#pragma once
// Times of the networking library, always UTC in the Gregorian calendar: seconds since 1970 to
// calendar fields and back, the date texts of HTTP and certificates, and the output formats.
// Only seconds below 3000-01-01T00:00:00Z (32,503,680,000) convert back from fields.

#include <cstdint>

// Laid out as nine 32-bit values, in this order.
struct WexoLibTimeFields {
    std::int32_t second;     // 0-59
    std::int32_t minute;     // 0-59
    std::int32_t hour;       // 0-23
    std::int32_t day;        // 1-31
    std::int32_t month;      // 0 (January) to 11
    std::int32_t year;       // the year minus 1900
    std::int32_t weekday;    // 0 (Sunday) to 6
    std::int32_t yearDay;    // 0-365
    std::int32_t summerTime; // always 0
};

constexpr std::int32_t kWexoTimeIso8601 = 0;        // "YYYY-MM-DDTHH:MM:SS"
constexpr std::int32_t kWexoTimeIso8601Compact = 1; // "YYYYMMDDTHHMMSS" (output only)
constexpr std::int32_t kWexoTimeRfc1123 = 2;        // "Sun, 06 Nov 1994 08:49:37 GMT" (output only)
constexpr std::int32_t kWexoTimeUtcTime = 3;        // ASN.1 "YYMMDDHHMMSS", years 1970-2069
constexpr std::int32_t kWexoTimeGeneralized = 4;    // ASN.1 "YYYYMMDDHHMMSS"

std::int64_t WexoLibTimeInSecs();
WexoLibTimeFields* WexoLibSecsToTime(WexoLibTimeFields* fields, std::uint64_t seconds);
// The seconds of exactly these second, minute, hour, day, month and year fields, or 0 when no
// second before 3000-01-01 has them (second 60, day 31 of a 30-day month, month 12 ...).
std::int64_t WexoLibTimeToSecs(const WexoLibTimeFields* fields);
// Kinds 0, 3 and 4 as above; any other kind reads a free-form date (WexoLibParseDateText).
// Anything after the seconds is ignored. 0 when the text gives no valid time.
std::int64_t WexoLibStringToTime(const char* text, std::int32_t kind);
// RFC 1123, asctime or "MM/DD/YYYY HH:MM:SS" dates, taken as UTC; 0 when none.
std::int64_t WexoLibParseDateText(const char* text);
// Kinds 0, 1 (with "Z" unless `noZone`) and 2; null for another kind. Cut and terminated as
// WexoLibPrintf does.
char* WexoLibTimeToString(const WexoLibTimeFields* fields, std::int32_t kind, std::int32_t noZone, char* buffer,
                          std::int32_t size);
