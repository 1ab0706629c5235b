#pragma once

#include <QHashFunctions>
#include <QString>

namespace Velmar {
namespace Services {

// The key of the name registry: the setting's key in lower case, so that lookups ignore case
// while the stores keep the case of each definition.
class SettingsKey {
public:
    SettingsKey(const QString& key);

    const QString& key() const { return mKey; }
    bool operator==(const SettingsKey& other) const { return mKey == other.mKey; }

private:
    QString mKey;
};

inline uint qHash(const SettingsKey& key, uint seed = 0)
{
    return qHash(key.key(), seed);
}

} // namespace Services
} // namespace Velmar
