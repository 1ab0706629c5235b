#include "services/downloader/NetUtil.h"

#include "services/downloader/HostLookup.h"

#include <QUrl>

namespace Velmar {
namespace Util {
namespace NetUtil {

QString ipFromUrl(const QString& text)
{
    const QUrl url(text);
    const QHostInfo info = Downloader::HostLookup::lookupHost(url.host());
    if (info.error() == QHostInfo::NoError && !info.addresses().isEmpty())
        return info.addresses().constFirst().toString();
    if (url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("FileOverride");
    if (info.error() == QHostInfo::HostNotFound)
        return QStringLiteral("HostNotFound");
    if (info.error() != QHostInfo::NoError)
        return QStringLiteral("UnknownError");
    return QString();
}

} // namespace NetUtil
} // namespace Util
} // namespace Velmar
