#pragma once

#include "services/settings/Variant.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <atomic>

namespace Velmar {
namespace Services {

// The definition of one setting: key, type, default, the store that holds its value, whether a
// write persists and how the stored value is enciphered. Values live in the settings manager's
// stores, never here. A definition made with the full constructor can be found by its key
// (SettingsManager::getSettingByName) for as long as it lives.
class Setting : public QObject {
    Q_OBJECT

public:
    enum Scope : int {
        LocalMachine = 0,
        LocalPerAccount = 1,
        LocalUser = 2,
        ServerUser = 3,
        // 4 names no store.
        Override = 5,
    };
    enum Mutability : int {
        ReadOnly = 0,
        ReadWrite = 1,
    };
    enum Encryption : int {
        NoEncryption = 0,
        Encrypted = 1,
        EncryptedAES256 = 2,
    };

    Setting(const QString& name, Variant::Type type, Variant defaultValue, Scope scope,
            Mutability mutability, Encryption encryption);
    // An unnamed String definition; not entered into the registry.
    Setting();
    // A detached copy (for Qt's meta-type system): no parent, not entered into the registry.
    Setting(const Setting& other);
    Setting& operator=(const Setting&) = delete;
    ~Setting() override;

    // A null value changes nothing; any other value, even one equal to the current default, marks
    // the default as updated. Safe while other threads read the default: the configuration and the
    // core ini replace defaults while the rest of the program already reads settings.
    void updateDefaultValue(const Variant& value);

    const QString& name() const { return mName; }
    Variant::Type type() const { return mType; }
    // A copy: the default can be replaced at any time.
    Variant defaultValue() const;
    Scope scope() const { return mScope; }
    Mutability mutability() const { return mMutability; }
    Encryption encryption() const { return mEncryption; }
    bool hasDefaultValueUpdated() const { return mDefaultValueUpdated.load(); }

private:
    QString mName;
    Variant::Type mType;
    Variant mDefaultValue;
    Scope mScope;
    Encryption mEncryption;
    Mutability mMutability;
    std::atomic<bool> mDefaultValueUpdated;
};

} // namespace Services
} // namespace Velmar

Q_DECLARE_METATYPE(Velmar::Services::Setting)
