#include "oslayer/LocaleFormat.h"

#include "oslayer/ErrorMapping.h"

#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <locale.h>

namespace oslayer {

namespace {

// The user's LC_TIME, read once; the C locale when the environment names none that exists.
class UserTimeLocale {
public:
    UserTimeLocale()
    {
        m_locale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
        if (!m_locale)
            m_locale = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    }
    ~UserTimeLocale()
    {
        if (m_locale)
            freelocale(m_locale);
    }
    UserTimeLocale(const UserTimeLocale&) = delete;
    UserTimeLocale& operator=(const UserTimeLocale&) = delete;

    locale_t get() const { return m_locale; }

private:
    locale_t m_locale = static_cast<locale_t>(0);
};

locale_t UserLocale()
{
    static const UserTimeLocale locale;
    return locale.get();
}

// Formats with the user's locale and hands the text out the way the Windows calls do.
int FormatInto(const char* format, const std::tm& value, char* buffer, int size)
{
    const locale_t locale = UserLocale();
    if (!locale || !format || size < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    char text[256];
    const std::size_t length = strftime_l(text, sizeof text, format, &value, locale);
    if (length == 0 && format[0] != '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int needed = static_cast<int>(length) + 1;
    if (size == 0)
        return needed;
    if (!buffer || needed > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, text, static_cast<std::size_t>(needed));
    return needed;
}

bool ValidDate(const std::tm& date)
{
    return date.tm_mon >= 0 && date.tm_mon <= 11 && date.tm_mday >= 1 && date.tm_mday <= 31 &&
           date.tm_wday >= 0 && date.tm_wday <= 6;
}

bool ValidTime(const std::tm& time)
{
    return time.tm_hour >= 0 && time.tm_hour <= 23 && time.tm_min >= 0 && time.tm_min <= 59 &&
           time.tm_sec >= 0 && time.tm_sec <= 60;
}

// The locale's own format for `item`; null without a locale.
const char* LocaleFormat(nl_item item)
{
    const locale_t locale = UserLocale();
    return locale ? nl_langinfo_l(item, locale) : nullptr;
}

} // namespace

int GetDateFormatA(DWORD flags, const std::tm& date, char* buffer, int size)
{
    if ((flags != DATE_SHORTDATE && flags != DATE_LONGDATE) || !ValidDate(date)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (flags == DATE_SHORTDATE)
        return FormatInto(LocaleFormat(D_FMT), date, buffer, size);
    // %-d is the day without a leading zero.
    return FormatInto("%A, %B %-d, %Y", date, buffer, size);
}

int GetTimeFormatA(DWORD flags, const std::tm& time, char* buffer, int size)
{
    if (flags != 0 || !ValidTime(time)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return FormatInto(LocaleFormat(T_FMT), time, buffer, size);
}

} // namespace oslayer
