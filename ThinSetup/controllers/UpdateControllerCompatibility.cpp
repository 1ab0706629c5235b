// The product's executables under a Windows compatibility layer: their layer entries are removed,
// and a setup that itself runs under one starts the client through the privileged service.
#include "ThinSetup/controllers/UpdateController.h"

#include "ThinSetup/util/PlatformHelpers.h"
#include "ThinSetup/util/ThinSetupArgsParser.h"
#include "ThinSetup/util/VelmarInstallDetails.h"
#include "oslayer/Registry.h"
#include "services/log/Logger.h"

namespace Velmar {
namespace ThinSetup {

namespace {

const std::u16string kLayersKey = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
// The enumeration's buffers: a value name of up to 260 characters and its terminating NUL, and
// 2048 bytes of data. A value that does not fit ends the walk.
constexpr oslayer::DWORD kValueNameChars = 261;
constexpr oslayer::DWORD kValueDataBytes = 2048;

bool endsWithProductExecutable(const QString& name, const QStringList& executables)
{
    for (const QString& executable : executables)
        if (name.endsWith(executable, Qt::CaseInsensitive))
            return true;
    return false;
}

// The text of REG_SZ data as the registry holds it: UTF-16 up to its first NUL.
QString layerText(const char16_t* data, oslayer::DWORD size)
{
    const int characters = static_cast<int>(size / sizeof(char16_t));
    int length = 0;
    while (length < characters && data[length] != u'\0')
        ++length;
    return QString::fromUtf16(data, length);
}

} // namespace

QStringList UpdateController::productExecutables() const
{
    return {clientExecutableName, productName + QStringLiteral("ThinSetupInternal.exe"),
            productName + QStringLiteral("ClientService.exe"), productName + QStringLiteral("WebHelperService.exe"),
            QStringLiteral("QtWebEngineProcess.exe")};
}

ThinSetupError UpdateController::disableCompatibilityMode()
{
    const oslayer::RegPredefinedKey hive =
        switchGiven(ThinSetupArgsParser::kElevated) ? oslayer::HKEY_LOCAL_MACHINE : oslayer::HKEY_CURRENT_USER;
    oslayer::RegKey key;
    const oslayer::DWORD opened =
        oslayer::RegOpenKeyExW(hive, kLayersKey, 0, oslayer::KEY_READ | oslayer::KEY_SET_VALUE, key);
    if (opened != oslayer::ERROR_SUCCESS) {
        ThinSetupError error(ThinSetupError::kRegistryReadError);
        error.code = static_cast<qint32>(opened);
        THINSETUP_ERROR_CONTEXT(&error) << "Error opening compatibility flags key.";
        return error;
    }

    const QStringList executables = productExecutables();
    QStringList found;
    for (oslayer::DWORD index = 0;; ++index) {
        char16_t name[kValueNameChars] = {};
        char16_t data[kValueDataBytes / sizeof(char16_t)] = {};
        oslayer::DWORD nameChars = kValueNameChars;
        oslayer::DWORD dataSize = kValueDataBytes;
        oslayer::DWORD type = 0;
        if (oslayer::RegEnumValueW(key, index, name, &nameChars, &type, data, &dataSize) != oslayer::ERROR_SUCCESS)
            break;
        const QString valueName = QString::fromUtf16(name, static_cast<int>(nameChars));
        if (type != oslayer::REG_SZ || !endsWithProductExecutable(valueName, executables))
            continue;
        LOG_WARNING << "Detected compatibility mode entry for module: " << valueName
                    << " Details: " << layerText(data, dataSize);
        found << valueName;
    }

    for (const QString& valueName : found) {
        LOG_WARNING << "Removing compatibility mode entry: " << valueName;
        const oslayer::DWORD deleted = oslayer::RegDeleteValueW(key, valueName.toStdU16String());
        if (deleted != oslayer::ERROR_SUCCESS) {
            ThinSetupError error(ThinSetupError::kRegistryWriteError);
            error.code = static_cast<qint32>(deleted);
            THINSETUP_ERROR_CONTEXT(&error) << "Error removing compatibility flags value: " << valueName;
            oslayer::RegCloseKey(key);
            return error;
        }
    }
    oslayer::RegCloseKey(key);
    return ThinSetupError::kNoError;
}

ThinSetupError UpdateController::escapeCompatibilityMode(const QString& executable, QStringList arguments)
{
    disableCompatibilityMode();
    arguments << switches->argumentString(ThinSetupArgsParser::kCompatModeRestart, true);
    ThinSetupError error = PlatformHelpers::launchNonElevatedExecutableWithArgsUsingService(
        executable, installDetails->getInstallPath(), arguments);
    if (!error.isNoError())
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to launch " << productName << " using service.";
    return error;
}

} // namespace ThinSetup
} // namespace Velmar
