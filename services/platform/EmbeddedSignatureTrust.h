#pragma once
// Whether a file's embedded signature verifies against the trusted signers.

#include <QString>

namespace Velmar {
namespace Services {
namespace PlatformService {

// No revocation check and no network: only the trusted signers of the machine are consulted.
bool isEmbeddedSignatureTrusted(const QString& path);

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
