#include "services/debug/JsonValueValidator.h"

namespace Velmar {
namespace Services {

QJsonValue JsonValueValidator::validate(const QJsonValue& value)
{
    return value;
}

} // namespace Services
} // namespace Velmar
