#include "services/platform/MachineHashText.h"

#include <QCryptographicHash>

namespace Velmar {
namespace Services {
namespace PlatformService {

QString machineHashDecimalText(std::uint64_t hash)
{
    return QString::number(hash);
}

QString machineHashSha1Text(const QString& decimalText)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(decimalText.toLatin1(), QCryptographicHash::Sha1).toHex().toUpper());
}

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
