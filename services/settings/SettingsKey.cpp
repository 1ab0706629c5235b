#include "services/settings/SettingsKey.h"

namespace Velmar {
namespace Services {

SettingsKey::SettingsKey(const QString& key) : mKey(key.toLower()) {}

} // namespace Services
} // namespace Velmar
