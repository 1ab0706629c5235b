#pragma once
// The date form of HTTP headers ("Date", "Last-Modified").

#include <QDateTime>
#include <QString>

namespace Velmar {
namespace Services {

// "ddd, d MMM yyyy hh:mm:ss GMT" of a UTC time, with English day and month names whatever the
// user's language (they are protocol text) and the day without a leading zero; an invalid time
// gives " GMT". Safe on any thread at any time: it does not go through the locale's calendar,
// whose first use in Qt 5 builds the Gregorian calendar without a lock, so that the first dates
// written at once on several threads could call into a calendar still being built (a pure virtual
// call, which ends the process).
QString httpDate(const QDateTime& utc);

} // namespace Services
} // namespace Velmar
