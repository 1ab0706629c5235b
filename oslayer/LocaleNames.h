#pragma once
// Windows locale ids (LCID) with the short names telemetry reports for them: the two language
// letters, followed by the two country letters for a specific locale ("enUS"), or the language
// alone for a neutral one ("en"). Every id occurs once.

#include <cstddef>
#include <cstdint>
#include <string>

namespace oslayer {

struct LocaleIdName {
    std::int32_t id;
    const char* name;
};

constexpr std::size_t kLocaleIdNameCount = 193;
extern const LocaleIdName kLocaleIdNames[kLocaleIdNameCount];

// The locale id of a POSIX locale name such as "en_US.UTF-8": the id of its language and country,
// else of its language alone; 0 for none ("C", "POSIX", empty or unknown).
std::int32_t LocaleIdOfPosixName(const std::string& name);

} // namespace oslayer
