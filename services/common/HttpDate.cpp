#include "services/common/HttpDate.h"

namespace Velmar {
namespace Services {

QString httpDate(const QDateTime& utc)
{
    if (!utc.isValid())
        return QStringLiteral(" GMT");
    static const char* const kDays[] = { "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun" };
    static const char* const kMonths[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    const QDate date = utc.date();
    const QTime time = utc.time();
    int year = 0, month = 0, day = 0;
    date.getDate(&year, &month, &day);
    const QChar zero(QLatin1Char('0'));
    return QStringLiteral("%1, %2 %3 %4 %5:%6:%7 GMT")
        .arg(QLatin1String(kDays[date.dayOfWeek() - 1]))
        .arg(day)
        .arg(QLatin1String(kMonths[month - 1]))
        .arg(year, 4, 10, zero)
        .arg(time.hour(), 2, 10, zero)
        .arg(time.minute(), 2, 10, zero)
        .arg(time.second(), 2, 10, zero);
}

} // namespace Services
} // namespace Velmar
