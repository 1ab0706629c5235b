#include "services/downloader/LogHelpers.h"

#include <QStringList>
#include <QUrlQuery>

namespace Velmar {
namespace Downloader {
namespace LogHelpers {

namespace {

// A value of ten characters or fewer would show whole around the dots, so it shows only them.
QString shortened(const QString& value)
{
    if (value.size() <= 10)
        return QStringLiteral("...");
    return value.left(5) + QStringLiteral("...") + value.right(5);
}

} // namespace

QString logSafeDownloadUrl(const QUrl& url)
{
    QUrl safe(url);
    QUrlQuery query(safe);
    bool changed = false;
    for (const QString& key : {QStringLiteral("sauth"), QStringLiteral("token")}) {
        const QStringList values = query.allQueryItemValues(key, QUrl::FullyDecoded);
        bool anyValue = false;
        for (const QString& value : values)
            anyValue = anyValue || !value.isEmpty();
        if (!anyValue)
            continue;
        // Every item of the name goes, so that a repeated one cannot carry its value into the log.
        query.removeAllQueryItems(key);
        for (const QString& value : values)
            query.addQueryItem(key, value.isEmpty() ? value : shortened(value));
        changed = true;
    }
    if (changed)
        safe.setQuery(query);
    return safe.toDisplayString();
}

} // namespace LogHelpers
} // namespace Downloader
} // namespace Velmar
