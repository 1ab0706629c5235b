#include "oslayer/UserLocale.h"

#include "oslayer/LocaleNames.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace oslayer {

namespace {

std::string posixLocale()
{
    for (const char* name : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        const char* value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return {};
}

// "de_AT.UTF-8@euro": "AT".
std::string territory(const std::string& locale)
{
    const std::string name = locale.substr(0, locale.find_first_of(".@"));
    const std::size_t underscore = name.find('_');
    return underscore == std::string::npos ? std::string() : name.substr(underscore + 1);
}

} // namespace

std::uint16_t GetUserDefaultLangID()
{
    const std::int32_t id = LocaleIdOfPosixName(posixLocale());
    return static_cast<std::uint16_t>(id != 0 ? id : 0x0409);
}

// The stand-in's location ids carry the territory's text: its bytes, at most three, packed from
// the top; real ids are small numbers, so no caller can mistake one for the other's meaning.
std::int32_t GetUserGeoID(std::int32_t geoClass)
{
    const std::string text = territory(posixLocale());
    if (geoClass != GEOCLASS_NATION || text.empty() || text.size() > 3)
        return -1;
    std::int32_t id = 0;
    for (std::size_t i = 0; i < 3; ++i)
        id = (id << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0);
    return id;
}

std::int32_t GetGeoInfoA(std::int32_t location, std::int32_t geoType, char* buffer, std::int32_t size, std::uint16_t)
{
    if (geoType != GEO_ISO2 || location <= 0)
        return 0;
    char text[4] = { static_cast<char>((location >> 16) & 0xFF), static_cast<char>((location >> 8) & 0xFF),
                     static_cast<char>(location & 0xFF), '\0' };
    const std::int32_t needed = static_cast<std::int32_t>(std::strlen(text)) + 1;
    if (!buffer || size < needed)
        return 0;
    std::memcpy(buffer, text, static_cast<size_t>(needed));
    return needed;
}

} // namespace oslayer
