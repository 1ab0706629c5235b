#pragma once
// The address of a URL's host, for diagnostics.

#include <QString>

namespace Velmar {
namespace Util {
namespace NetUtil {

// The first address of the URL's host (blocking look-up); "FileOverride" for a file URL whose host
// does not resolve, "HostNotFound" or "UnknownError" when the look-up fails, empty when it
// succeeds without an address.
QString ipFromUrl(const QString& url);

} // namespace NetUtil
} // namespace Util
} // namespace Velmar
