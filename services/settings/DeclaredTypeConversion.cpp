#include "services/settings/DeclaredTypeConversion.h"

namespace Velmar {
namespace Services {

bool convertToDeclaredType(QVariant& value, Variant::Type type)
{
    if (value.type() == static_cast<QVariant::Type>(type))
        return true;
    // Qt cuts a decimal text beyond 32 bits down to them; such a text is no Int.
    if (value.type() == QVariant::String && (type == Variant::Int || type == Variant::UInt)) {
        bool inRange = false;
        if (type == Variant::Int)
            value.toString().toInt(&inRange);
        else
            value.toString().toUInt(&inRange);
        if (!inRange)
            return false;
    }
    return value.canConvert(type) && value.convert(type);
}

} // namespace Services
} // namespace Velmar
