#pragma once
// The one conversion of a value to a setting's declared type. The manager's store and the setting
// functions both go through it, so that a value one of them refuses never reaches the other in a
// cut-down form.

#include "services/settings/Variant.h"

#include <QVariant>

namespace Velmar {
namespace Services {

// Makes `value` a value of the declared type; false, with `value` unusable, when it has another
// type and cannot be made one. A decimal text beyond 32 bits is no Int or UInt.
bool convertToDeclaredType(QVariant& value, Variant::Type type);

} // namespace Services
} // namespace Velmar
