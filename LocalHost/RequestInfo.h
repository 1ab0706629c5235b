#pragma once

#include <QMap>
#include <QString>
#include <QUrl>

namespace Velmar {
namespace Sdk {
namespace LocalHost {

// A parsed request as a service sees it.
struct RequestInfo {
    QString method;
    QUrl url;
    // Names in lower case; a later line with the same name replaces the earlier one.
    QMap<QString, QString> headers;

    QString header(const QString& name) const { return headers.value(name.toLower()); }
};

} // namespace LocalHost
} // namespace Sdk
} // namespace Velmar
