#pragma once
// Text utilities of the services library that touch no widgets: URL text for telemetry and the
// nearest supported locale.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace Velmar {
namespace Services {

// The URL's full text percent-encoded so that only ASCII letters and digits stay as they are.
QByteArray EncodeUrlForTelemetry(const QUrl& url);

// The entry of `locales` ("ll_CC") nearest to the system locale: the same name, else the first one
// of the same language, else the first one of the same country, else "en_US". The Norwegian
// written forms count as "no_NO".
QString getNearestLocale(const QStringList& locales);

} // namespace Services
} // namespace Velmar
