#include "ThinSetup/util/RegistryValues.h"

#include "services/log/Logger.h"

#include <array>

namespace Velmar {
namespace ThinSetup {

namespace {

ThinSetupError setValue(const oslayer::RegKey& key, const QString& name, oslayer::DWORD type, const void* data,
                        oslayer::DWORD size)
{
    const oslayer::DWORD result = oslayer::RegSetValueExW(key, name.toStdU16String(), 0, type, data, size);
    if (result == oslayer::ERROR_SUCCESS)
        return ThinSetupError::kNoError;
    ThinSetupError error(ThinSetupError::kRegistryWriteError);
    error.code = static_cast<qint32>(result);
    THINSETUP_ERROR_CONTEXT(&error) << "Unable to set registry key value: " << name << " ; " << error.code;
    return error;
}

} // namespace

ThinSetupError setRegistryKeyString(const oslayer::RegKey& key, const QString& name, const QString& text)
{
    const std::u16string data = text.toStdU16String();
    return setValue(key, name, oslayer::REG_SZ, data.data(), static_cast<oslayer::DWORD>(data.size() * 2));
}

ThinSetupError setRegistryKeyDWORD(const oslayer::RegKey& key, const QString& name, quint32 number)
{
    const oslayer::DWORD data = number;
    return setValue(key, name, oslayer::REG_DWORD, &data, sizeof(data));
}

bool VerifyRegistryValue(const QString& keyPath, const QString& valueName, const QString& expected)
{
    oslayer::RegKey key;
    oslayer::DWORD result = oslayer::RegOpenKeyExW(oslayer::HKEY_LOCAL_MACHINE, keyPath.toStdU16String(), 0,
                                                   oslayer::KEY_READ | oslayer::KEY_WOW64_32KEY, key);
    if (result != oslayer::ERROR_SUCCESS) {
        LOG_ERROR << "Unable to open registry key: " << keyPath << " ; " << static_cast<qint64>(result);
        return false;
    }
    // One byte short of the buffer, so that the text always ends in a NUL whatever was stored.
    std::array<char16_t, 1024> buffer {};
    oslayer::DWORD size = sizeof(buffer) - 1;
    result = oslayer::RegQueryValueExW(key, valueName.toStdU16String(), nullptr, buffer.data(), &size);
    oslayer::RegCloseKey(key);
    if (result != oslayer::ERROR_SUCCESS) {
        LOG_ERROR << "Unable to read registry key: " << keyPath << " " << valueName << " ; "
                  << static_cast<qint64>(result);
        return false;
    }
    return QString::fromUtf16(buffer.data()) == expected;
}

} // namespace ThinSetup
} // namespace Velmar
