#include "services/platform/ServiceUtilsText.h"

#include "services/platform/PlatformServiceLocale.h"

#include <QLocale>

namespace Velmar {
namespace Services {

QByteArray EncodeUrlForTelemetry(const QUrl& url)
{
    return QUrl::toPercentEncoding(url.toString(), QByteArray(), QByteArrayLiteral("-._~:/?#[]@!$&'()*+,;="));
}

namespace {

// 1. The system locale's name, with the Norwegian written forms as the one Norwegian locale.
QString systemLocaleName()
{
    const QString name = QLocale::system().name();
    if (name.compare(PlatformService::kNorwegianLocaleNb, Qt::CaseInsensitive) == 0
        || name.compare(PlatformService::kNorwegianLocaleNn, Qt::CaseInsensitive) == 0)
        return PlatformService::kNorwegianLocaleNo;
    return name;
}

} // namespace

QString getNearestLocale(const QStringList& locales)
{
    const QString name = systemLocaleName();

    // 2. The same locale.
    for (const QString& locale : locales)
        if (locale.compare(name, Qt::CaseInsensitive) == 0)
            return locale;

    // 3. The same language, else the same country.
    if (name.size() >= 2) {
        const QString language = name.left(2);
        for (const QString& locale : locales)
            if (locale.startsWith(language, Qt::CaseInsensitive))
                return locale;
        const QString country = name.right(2);
        for (const QString& locale : locales)
            if (locale.endsWith(country, Qt::CaseInsensitive))
                return locale;
    }

    // 4.
    return QStringLiteral("en_US");
}

} // namespace Services
} // namespace Velmar
