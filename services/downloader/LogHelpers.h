#pragma once
// The form in which download URLs appear in logs.

#include <QString>
#include <QUrl>

namespace Velmar {
namespace Downloader {
namespace LogHelpers {

// The URL's display text with the values of its "sauth" and "token" items cut to their first and
// last five characters around "..."; those items move to the end of the query.
QString logSafeDownloadUrl(const QUrl& url);

} // namespace LogHelpers
} // namespace Downloader
} // namespace Velmar
