#include "ThinSetup/util/ThinSetupVersion.h"

#include <QStringList>

#include <tuple>

namespace Velmar {
namespace ThinSetup {

ThinSetupVersion::ThinSetupVersion(const QString& versionText)
    : text(versionText.trimmed())
{
    const QStringList parts = text.split(QLatin1Char('.'));
    unsigned* const fields[] = {&major, &minor, &build, &revision};
    for (int i = 0; i < 4 && i < parts.size(); ++i) {
        bool ok = false;
        const unsigned value = parts[i].toUInt(&ok, 10);
        *fields[i] = ok ? value : 0;
    }
}

bool ThinSetupVersion::operator<(const ThinSetupVersion& other) const
{
    return std::tie(major, minor, build, revision) < std::tie(other.major, other.minor, other.build, other.revision);
}

} // namespace ThinSetup
} // namespace Velmar
