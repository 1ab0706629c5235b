// The last elevated step: the runtime redistributables the client needs, installed from the
// installers the package brings when the registry says they are missing, then the install switch
// of the privileged client service and of the web-helper service.
#include "ThinSetup/controllers/UpdateController.h"

#include "ThinSetup/util/PlatformHelpers.h"
#include "ThinSetup/util/RegistryValues.h"
#include "oslayer/Processes.h"
#include "oslayer/SystemVersion.h"
#include "oslayer/TickCount64.h"
#include "services/log/Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

namespace Velmar {
namespace ThinSetup {

namespace {

// "Installed" = REG_DWORD 1, read as raw text.
const QString kInstalledValue = QStringLiteral("Installed");
const QString kInstalledOne = QString(QChar(0x0001));

enum class RunsWhen {
    NotPresent,
    NotPresentAndFileExists,
};

struct Dependency {
    bool only64Bit;
    RunsWhen when;
    const char* key;         // below HKEY_LOCAL_MACHINE, value "Installed"
    const char* installer;   // file name in the install folder
    const char* beforeText;  // logged at Event before the start
    const char* missingText; // logged at Warning when a needed installer file is missing
    const char* failureText;
    const char* argument;
};

const Dependency kRuntimes[] = {
    {true, RunsWhen::NotPresent, "SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64", "vcredist_x64_vs2015.exe",
     "Installing VS2015 64 bit runtimes.", nullptr, "Unable to install VS2015 x64 runtime: ", "/q"},
    {false, RunsWhen::NotPresent, "SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x86", "vcredist_x86_vs2015.exe",
     "Installing VS2015 32 bit runtimes.", nullptr, "Unable to install VS2015 x86 runtime: ", "/q"},
    {true, RunsWhen::NotPresent, "SOFTWARE\\Microsoft\\VisualStudio\\12.0\\VC\\Runtimes\\x64", "vcredist_x64.exe",
     "Installing VS2013 64 bit runtimes.", nullptr, "Unable to install VS2013 x64 runtime: ", "/q"},
    {false, RunsWhen::NotPresent, "SOFTWARE\\Microsoft\\VisualStudio\\12.0\\VC\\Runtimes\\x86", "vcredist_x86.exe",
     "Installing VS2013 32 bit runtimes.", nullptr, "Unable to install VS2013 x86 runtime: ", "/q"},
    {true, RunsWhen::NotPresentAndFileExists, "SOFTWARE\\Microsoft\\VisualStudio\\10.0\\VC\\VCRedist\\x64",
     "vcredist_x64_vs2010.exe", "Installing VS2010 64 bit runtimes.",
     "VS2010 64 bit runtime installer required, but not found.", "Unable to install VS2010 x64 runtime: ", "/q"},
    {false, RunsWhen::NotPresentAndFileExists, "SOFTWARE\\Microsoft\\VisualStudio\\10.0\\VC\\VCRedist\\x86",
     "vcredist_x86_vs2010.exe", "Installing VS2010 32 bit runtimes.",
     "VS2010 32 bit runtime installer required, but not found.", "Unable to install VS2010 x86 runtime: ", "/q"},
};

// Whether the system is 64-bit, as the setup asks it: through IsWow64Process looked up in
// kernel32 at run time; a system without that function is not.
bool isWow64()
{
    const oslayer::HMODULE kernel32 = oslayer::GetModuleHandleW(u"kernel32.dll");
    const auto function = reinterpret_cast<oslayer::IsWow64ProcessFunction>(
        kernel32 ? oslayer::GetProcAddress(kernel32, "IsWow64Process") : nullptr);
    bool wow64 = false;
    return function && function(oslayer::GetCurrentProcess(), wow64) && wow64;
}

// Whether `name` stands in the folder open as `folder` (a link, also a dangling one, counts).
bool fileExists(int folder, const QString& name)
{
    struct stat st {};
    return ::fstatat(folder, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

ThinSetupError UpdateController::installClientDependencies()
{
    if (!hasUpdateInfo || !hasInstallArguments) {
        ThinSetupError error(ThinSetupError::kInternalParameterError);
        THINSETUP_ERROR_CONTEXT(&error) << "Elevated instance command line arguments not valid.";
        return error;
    }
    emit updateProgressUpdated({ThinSetupInstallationProgress::kBusy, 4, 0.0f});
    ThinSetupError error = installDependencies(installArguments.installFolder);
    if (!error.isNoError()) {
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to install client dependencies.";
        return error;
    }
    // The install's last step: only now does a later run count the client as installed.
    error = setVelmarRegistryKey(QStringLiteral("InstallSuccesfull"), QStringLiteral("true"));
    if (!error.isNoError()) {
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to set " << productName << " installation registry keys.";
        return error;
    }
    return ThinSetupError::kNoError;
}

ThinSetupError UpdateController::installDependencies(const QString& installPath)
{
    const bool wow64 = isWow64();
    // Installers that fail on their own do not fail the step: only one that cannot be started does.
    // Each runs as root from the install folder as this run's copy held it, never by its name
    // again: the name's parent may be the requester's.
    int folder = -1;
    if (ThinSetupError held = heldInstallFolder(folder); !held.isNoError())
        return held;
    auto run = [&](const QString& installer, const char* beforeText, const QString& failureText,
                   const QString& argument) -> ThinSetupError {
        if (beforeText)
            LOG_EVENT << beforeText;
        int exitCode = 0;
        ThinSetupError error = PlatformHelpers::launchVerifiedExecutableInFolder(
            folder, installPath, QString(), QFileInfo(installer).fileName(), {argument}, exitCode);
        if (!error.isNoError())
            THINSETUP_ERROR_CONTEXT(&error) << failureText << installer << " Return code: " << exitCode;
        else if (exitCode != 0)
            LOG_WARNING << "Installer reported a failure or a needed restart: " << installer << " ; " << exitCode;
        return error;
    };

    for (const Dependency& row : kRuntimes) {
        if (row.only64Bit && !wow64)
            continue;
        if (VerifyRegistryValue(QString::fromLatin1(row.key), kInstalledValue, kInstalledOne))
            continue;
        const QString installer = installPath + QDir::separator() + QString::fromLatin1(row.installer);
        if (row.when == RunsWhen::NotPresentAndFileExists && !fileExists(folder, QString::fromLatin1(row.installer))) {
            LOG_WARNING << row.missingText;
            continue;
        }
        ThinSetupError error = run(installer, row.beforeText, QString::fromLatin1(row.failureText),
                                   QString::fromLatin1(row.argument));
        if (!error.isNoError())
            return error;
    }

    const QString service = installPath + QDir::separator() + productName + QStringLiteral("ClientService.exe");
    ThinSetupError error = run(service, "Installing Client Service.",
                               QStringLiteral("Unable to install ") + productName + QStringLiteral(" Client Service: "),
                               QStringLiteral("/nsisinstall"));
    if (!error.isNoError())
        return error;
    const QString webHelper = installPath + QDir::separator() + productName + QStringLiteral("WebHelperService.exe");
    if (fileExists(folder, QFileInfo(webHelper).fileName())) {
        error = run(webHelper, nullptr,
                    QStringLiteral("Unable to install ") + productName + QStringLiteral(" Web Helper Service: "),
                    QStringLiteral("/nsisinstall"));
        if (!error.isNoError())
            return error;
    }
    return ThinSetupError::kNoError;
}

} // namespace ThinSetup
} // namespace Velmar
