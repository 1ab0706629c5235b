#include "ThinSetup/util/PlatformHelpers.h"

#include "ThinSetup/util/RegistryValues.h"
#include "oslayer/Registry.h"

#include <algorithm>

namespace Velmar {
namespace ThinSetup {

namespace {

constexpr int kMaxUrlArguments = 9;

ThinSetupError registryWriteError(oslayer::DWORD result)
{
    ThinSetupError error(ThinSetupError::kRegistryWriteError);
    error.code = static_cast<qint32>(result);
    return error;
}

} // namespace

ThinSetupError PlatformHelpers::registerUrlProtocol(const QString& displayName, const QString& scheme,
                                                    const QString& executable, int argumentCount)
{
    const int count = std::min(argumentCount, kMaxUrlArguments);
    oslayer::RegKey key;
    oslayer::DWORD result = oslayer::RegCreateKeyExW(oslayer::HKEY_CLASSES_ROOT, scheme.toStdU16String(), 0, 0,
                                                     oslayer::KEY_WRITE, key, nullptr);
    if (result != oslayer::ERROR_SUCCESS) {
        ThinSetupError error = registryWriteError(result);
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to create key " << scheme << " ; " << error.code;
        return error;
    }
    ThinSetupError error = setRegistryKeyString(key, QString(), displayName);
    if (!error.isNoError()) {
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to set protocol name: " << displayName << " ; " << error.code;
        return error;
    }
    // The mark is an empty text of one zero byte, as the shell expects it.
    const char zero = 0;
    result = oslayer::RegSetValueExW(key, u"URL Protocol", 0, oslayer::REG_SZ, &zero, 1);
    if (result != oslayer::ERROR_SUCCESS) {
        error = registryWriteError(result);
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to set the URL Protocol key ; " << error.code;
        return error;
    }
    oslayer::RegKey command;
    result = oslayer::RegCreateKeyExW(key, u"shell\\open\\command", 0, 0, oslayer::KEY_WRITE, command, nullptr);
    if (result != oslayer::ERROR_SUCCESS) {
        error = registryWriteError(result);
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to set the url protocol command key ; " << error.code;
        return error;
    }
    QString commandLine = QLatin1Char('"') + executable + QLatin1Char('"');
    for (int n = 1; n <= count; ++n)
        commandLine += QStringLiteral(" \"%%1\"").arg(n);
    error = setRegistryKeyString(command, QString(), commandLine);
    if (!error.isNoError()) {
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to set the command line for url protocol command key ; "
                                        << error.code;
        return error;
    }
    oslayer::RegCloseKey(command);
    oslayer::RegCloseKey(key);
    return ThinSetupError::kNoError;
}

} // namespace ThinSetup
} // namespace Velmar
