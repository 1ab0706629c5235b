#include "ThinSetup/controllers/ThinSetupControllerState.h"

#include <QMetaEnum>

namespace Velmar {
namespace ThinSetup {

ThinSetupControllerState::ThinSetupControllerState(int id)
    : mId(id)
{
}

ThinSetupControllerState::ThinSetupControllerState(int id, bool invalid)
    : mId(invalid || id < kError || id > kCompleted ? static_cast<int>(kInvalid) : id)
{
}

ThinSetupControllerState::ThinSetupControllerState(const ThinSetupControllerState& other)
    : QObject()
    , mId(other.mId)
{
}

ThinSetupControllerState& ThinSetupControllerState::operator=(const ThinSetupControllerState& other)
{
    mId = other.mId;
    return *this;
}

QString ThinSetupControllerState::toString() const
{
    return QString::fromLatin1(QMetaEnum::fromType<value>().valueToKey(mId));
}

} // namespace ThinSetup
} // namespace Velmar
