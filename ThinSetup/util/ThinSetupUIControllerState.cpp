#include "ThinSetup/util/ThinSetupUIControllerState.h"

#include <QMetaEnum>

namespace Velmar {
namespace ThinSetup {

QString ThinSetupUIControllerState::toString() const
{
    return QString::fromLatin1(QMetaEnum::fromType<value>().valueToKey(m_value));
}

} // namespace ThinSetup
} // namespace Velmar
