#include "services/log/LogUtil.h"

namespace Velmar {
namespace Services {

QString LogUtil::logSafeUrl(const QString& url)
{
    const int query = url.lastIndexOf(QLatin1Char('?'));
    return query > 0 ? url.left(query) : url;
}

} // namespace Services
} // namespace Velmar
