// The settings manager's value ciphers and their keys: a machine-bound Blowfish key and a random
// AES-256 key per Windows account, kept enciphered with the first in "EncryptedAES256Key".

#include "services/settings/SettingsManager.h"

#include "services/crypto/CryptoService.h"
#include "services/platform/PlatformServiceIdentity.h"
#include "services/settings/SettingDefinitions.h"

#include <QRandomGenerator>

#include <mutex>

namespace Velmar {
namespace Services {

namespace {

// Each key is made once; two threads must never make two keys and keep one while enciphering
// with the other.
std::mutex sEVPKeyMutex;
bool sEVPKeyMade = false;
// Recursive: storing a new AES-256 key announces the change, and a receiver may read an
// AES-256 value on the same thread.
std::recursive_mutex sAES256KeyMutex;

constexpr int kAES256KeyLength = 32;

void appendLittleEndian(QByteArray& bytes, quint64 value, int count)
{
    for (int i = 0; i < count; ++i)
        bytes.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

QByteArray machineHashBytes()
{
    QByteArray bytes;
    appendLittleEndian(bytes, PlatformService::machineHash(), 8);
    return bytes;
}

// The machine hash's bytes (none when the hash is 0), then 32-bit chunks with the top bit set
// up to 32 bytes. Every chunk comes from the system's random source, so that keys are not bound
// to one 32-bit seed.
QByteArray generateAES256Key()
{
    QByteArray key;
    const quint64 hash = PlatformService::machineHash();
    if (hash != 0)
        appendLittleEndian(key, hash, 8);
    QRandomGenerator* random = QRandomGenerator::system();
    while (key.size() < kAES256KeyLength)
        appendLittleEndian(key, 0x80000000u | (random->generate() & 0x7FFFFFFFu), 4);
    return key;
}

const Setting* aes256KeySetting()
{
    const Setting* definition = nullptr;
    SettingsManager::getSettingByName(QStringLiteral("EncryptedAES256Key"), &definition);
    return definition;
}

} // namespace

void SettingsManager::checkUpdateEncryptionKey()
{
    std::lock_guard<std::mutex> guard(sEVPKeyMutex);
    SettingsManager* manager = instance();
    // 1.
    if (sEVPKeyMade || !manager)
        return;
    // 2.
    manager->mEVPKey =
        CryptoService::padKeyFor(machineHashBytes(), CryptoService::Blowfish, CryptoService::CBC);
    sEVPKeyMade = true;
}

void SettingsManager::checkUpdateEncryptionKeyAES256()
{
    std::lock_guard<std::recursive_mutex> guard(sAES256KeyMutex);
    SettingsManager* manager = instance();
    const Setting* keySetting = aes256KeySetting();
    // 1.
    if (!manager || !keySetting || !manager->mAES256Key.isEmpty())
        return;
    // 2.
    const QString text = readSetting(*keySetting).toString();
    // 3.
    if (!text.isEmpty()) {
        manager->mAES256Key = text.toLatin1();
        return;
    }
    // 4.
    // The key's text is made over its whole length: a generated key may hold zero bytes.
    const QByteArray& key = manager->mAES256Key = generateAES256Key();
    // Values stored under a key that no longer reads were enciphered with it and are lost. They
    // go now: deciphered with the new key, about one in 128 would pass the padding check and
    // read as garbage instead of its default.
    for (const auto& lost : keysEncipheredWith(Setting::EncryptedAES256))
        removeStoredValue(lost.first, lost.second, false);
    writeSetting(*keySetting, Variant(QString::fromLatin1(key.constData(), key.size())));
}

bool SettingsManager::encrypt(Setting::Encryption encryption, QByteArray& output,
                              const QByteArray& input)
{
    return crypt(true, encryption, output, input);
}

bool SettingsManager::decrypt(Setting::Encryption encryption, QByteArray& output,
                              const QByteArray& input)
{
    return crypt(false, encryption, output, input);
}

bool SettingsManager::crypt(bool encipher, Setting::Encryption encryption, QByteArray& output,
                            const QByteArray& input)
{
    SettingsManager* manager = instance();
    if (!manager)
        return false;
    if (encryption == Setting::EncryptedAES256) {
        checkUpdateEncryptionKeyAES256();
        std::unique_lock<std::recursive_mutex> guard(sAES256KeyMutex);
        const QByteArray key = manager->mAES256Key;
        guard.unlock();
        return encipher ? CryptoService::encryptAES(output, input, key, CryptoService::AES256)
                        : CryptoService::decryptAES(output, input, key, CryptoService::AES256);
    }
    if (encryption == Setting::Encrypted) {
        checkUpdateEncryptionKey();
        std::unique_lock<std::mutex> guard(sEVPKeyMutex);
        const QByteArray key = manager->mEVPKey;
        guard.unlock();
        return encipher ? CryptoService::encryptEVP(output, input, key, CryptoService::Blowfish,
                                                    CryptoService::CBC)
                        : CryptoService::decryptEVP(output, input, key, CryptoService::Blowfish,
                                                    CryptoService::CBC);
    }
    return false;
}

void SettingsManager::importSecureSettings()
{
    // 1.-2.
    const QString environment = readSetting(SETTING_EnvironmentName);
    const bool production = environment == SETTING_ENV_production;
    const Setting& plain =
        production ? SETTING_MOST_RECENT_USER_NAME_PROD : SETTING_MOST_RECENT_USER_NAME_INT;
    const Setting& secure = production ? SETTING_MOST_RECENT_USER_NAME_PROD_SECURE
                                       : SETTING_MOST_RECENT_USER_NAME_INT_SECURE;
    // 3.
    const QString name = readSetting(plain);
    // 4.
    const QString plainDefault = plain.defaultValue().toString();
    if (name.isEmpty() || name == plainDefault)
        return;
    writeSetting(secure, Variant(name));
    writeSetting(plain, Variant(plainDefault));
}

} // namespace Services
} // namespace Velmar
