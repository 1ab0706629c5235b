#include "services/settings/Setting.h"

#include "services/common/SharedMutex.h"
#include "services/settings/SettingsManager.h"

namespace Velmar {
namespace Services {

namespace {
// One lock for the defaults of all definitions: they are read often and replaced rarely.
SharedMutex sDefaultValueLock;
} // namespace

Setting::Setting(const QString& name, Variant::Type type, Variant defaultValue, Scope scope,
                 Mutability mutability, Encryption encryption)
    : mName(name)
    , mType(type)
    , mDefaultValue(defaultValue)
    , mScope(scope)
    , mEncryption(encryption)
    , mMutability(mutability)
    , mDefaultValueUpdated(false)
{
    if (mScope == Override)
        SettingsManager::addToInternalSettingsOverrideMap(mName, this);
    else
        SettingsManager::addToInternalSettingsMap(mName, this);
}

Setting::Setting()
    : mName()
    , mType(Variant::String)
    , mDefaultValue(QStringLiteral(""))
    , mScope(LocalMachine)
    , mEncryption(NoEncryption)
    , mMutability(ReadWrite)
    , mDefaultValueUpdated(false)
{
}

Setting::Setting(const Setting& other)
    : QObject()
    , mName(other.mName)
    , mType(other.mType)
    , mDefaultValue(other.defaultValue())
    , mScope(other.mScope)
    , mEncryption(other.mEncryption)
    , mMutability(other.mMutability)
    , mDefaultValueUpdated(other.mDefaultValueUpdated.load())
{
}

Setting::~Setting()
{
    // Only the entry that is this definition goes: a later definition under the same key has
    // replaced it, and a copy never had one.
    if (mScope == Override)
        SettingsManager::removeFromInternalSettingsOverrideMap(mName, this);
    else
        SettingsManager::removeFromInternalSettingsMap(mName, this);
}

void Setting::updateDefaultValue(const Variant& value)
{
    if (value.isNull())
        return;
    std::unique_lock<SharedMutex> write(sDefaultValueLock);
    mDefaultValue = value;
    mDefaultValueUpdated = true;
}

Variant Setting::defaultValue() const
{
    std::shared_lock<SharedMutex> read(sDefaultValueLock);
    return mDefaultValue;
}

} // namespace Services
} // namespace Velmar
