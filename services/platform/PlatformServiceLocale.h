#pragma once
// PlatformService: the licence agreement's locale and the region tests.

#include <QString>
#include <QStringList>

namespace Velmar {
namespace Services {
namespace PlatformService {

// The Norwegian locale names that the nearest-locale lookup knows.
extern const QString kNorwegianLocaleNo;
extern const QString kNorwegianLocaleNn;
extern const QString kNorwegianLocaleNb;

// One of the 23 licence-agreement locales for a "ll_CC" text; any other length asks the system
// locale instead.
QString getEulaLocale(QString locale);
bool isEuCountryCode(const QString& country);

// Whether `offerId` occurs (ignoring case) in the list of one game title's catalogue offer ids.
bool isTarnvaleProductId(const QString& offerId);
// Replaces that list; configuration keeps it current as the catalogue changes.
void setTarnvaleProductIds(const QStringList& offerIds);

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
