#pragma once

#include <QString>

namespace Velmar {
namespace Services {
namespace LogUtil {

// The url without its query ("?..."), when the last "?" is not at its start.
QString logSafeUrl(const QString& url);

} // namespace LogUtil
} // namespace Services
} // namespace Velmar
