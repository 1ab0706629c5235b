#include "services/downloader/source/io/UnpackTypes.h"

#include <QStringList>

namespace Velmar {
namespace Downloader {

bool IsContainedPackageName(const QString& name)
{
    if (name.isEmpty())
        return false;
    QString path(name);
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Absolute, "\\server\share" and "//server" forms all start with a separator; a drive or an
    // alternate data stream needs ':'.
    if (path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char(':')) || path.contains(QChar(0)))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (part == QLatin1String(".."))
            return false;
    }
    return true;
}

} // namespace Downloader
} // namespace Velmar
