#pragma once
// The text forms of the machine hash that requests carry.

#include <QString>

#include <cstdint>

namespace Velmar {
namespace Services {
namespace PlatformService {

// Base 10, no sign, no leading zeros.
QString machineHashDecimalText(std::uint64_t hash);
// SHA-1 of the Latin-1 bytes of `decimalText` as 40 upper-case hexadecimal digits.
QString machineHashSha1Text(const QString& decimalText);

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
