// The install's registration: the Add/Remove Programs entry, the keys the older download manager
// reads, the product's own key, the shortcuts and the URL protocols (elevated copy), and the
// autostart value in the user's own hive (unelevated copy, once the elevated copy has ended).
#include "ThinSetup/controllers/UpdateController.h"

#include "ThinSetup/util/InstallFolder.h"
#include "ThinSetup/util/PlatformHelpers.h"
#include "ThinSetup/util/RegistryValues.h"
#include "ThinSetup/util/VelmarInstallDetails.h"
#include "oslayer/Registry.h"
#include "oslayer/RootOnlyPath.h"
#include "oslayer/RootVariable.h"
#include "oslayer/SystemVersion.h"
#include "oslayer/TrustedProgram.h"
#include "services/log/Logger.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace Velmar {
namespace ThinSetup {

namespace {

const QString kPublisher = QStringLiteral("Dravenholt, Inc.");
const QString kMakerWebSite = QStringLiteral("https://www.dravenholt.com/velmar");
// The version the older download manager's programs expect, whatever the client's is.
const QString kLegacyClientVersion = QStringLiteral("7.0.0.1");
const QString kRunKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString kStartupApprovedRunKey =
    QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run");
const QString kAutostartValue = QStringLiteral("Mirrek");

QString flagText(bool flag)
{
    return flag ? QStringLiteral("true") : QStringLiteral("false");
}

// HKEY_LOCAL_MACHINE\path made or opened with the right to set values; kRegistryWriteError with the
// Windows error otherwise (its context is the caller's).
ThinSetupError createMachineKey(const QString& path, oslayer::RegKey& key)
{
    const oslayer::DWORD result = oslayer::RegCreateKeyExW(oslayer::HKEY_LOCAL_MACHINE, path.toStdU16String(), 0, 0,
                                                           oslayer::KEY_SET_VALUE, key, nullptr);
    if (result == oslayer::ERROR_SUCCESS)
        return ThinSetupError::kNoError;
    ThinSetupError error(ThinSetupError::kRegistryWriteError);
    error.code = static_cast<qint32>(result);
    return error;
}

using TextValues = std::vector<std::pair<QString, QString>>;

ThinSetupError setTextValues(const oslayer::RegKey& key, const TextValues& values)
{
    for (const auto& value : values) {
        ThinSetupError error = setRegistryKeyString(key, value.first, value.second);
        if (!error.isNoError())
            return error;
    }
    return ThinSetupError::kNoError;
}

// Whole KiB, held to what a DWORD can say.
quint32 estimatedSizeKiB(qint64 bytes)
{
    const qint64 kib = std::max<qint64>(bytes, 0) / 1024;
    return static_cast<quint32>(std::min<qint64>(kib, 0xFFFFFFFFLL));
}

bool isWindows10OrLater()
{
    oslayer::OSVERSIONINFOEXW info;
    info.dwOSVersionInfoSize = sizeof(info);
    return oslayer::RtlGetVersion(info) == 0 && info.dwMajorVersion >= 10;
}

} // namespace

ThinSetupError UpdateController::registerClientInstallation()
{
    if (!hasUpdateInfo || !hasInstallArguments) {
        ThinSetupError error(ThinSetupError::kInternalParameterError);
        THINSETUP_ERROR_CONTEXT(&error) << "Elevated instance command line arguments not valid.";
        return error;
    }
    emit updateProgressUpdated({ThinSetupInstallationProgress::kBusy, 3, 0.0f});

    const QString installPath = installArguments.installFolder;
    const QString version = availableUpdate.version;
    const QString client = installPath + QDir::separator() + clientExecutableName;
    // Every account's shortcuts, the uninstall entry, the legacy keys and the URL commands are
    // followed without the product's own launcher checking the folder: they name only a folder of
    // root's alone up to "/", never one whose owner (the account that asked for it) can swap its
    // programs. The product's own key stays: its launchers check the folder themselves.
    std::string why;
    const bool forEveryAccount =
        oslayer::IsRootOnlyFolder(QFile::encodeName(QDir::cleanPath(installPath)).toStdString(), &why);
    if (!forEveryAccount)
        LOG_WARNING << "Not registering Velmar's shortcuts, uninstall entry, Mirrek keys and URL protocols for every "
                       "account: "
                    << installPath << " ; " << QString::fromStdString(why);
    ThinSetupError error = ThinSetupError::kNoError;
    if (forEveryAccount)
        error = setUninstallRegistryKeys(version, installPath, updateSize);
    if (forEveryAccount && error.isNoError())
        error = setMirrekRegistryKeys(installPath, version);
    const TextValues productValues {
        {QStringLiteral("AutopatchGlobal"), flagText(installArguments.keepGamesUpToDate)},
        {QStringLiteral("Autoupdate"), flagText(installArguments.keepClientUpToDate)},
        {QStringLiteral("TelemOO"), flagText(installArguments.telemetryOptOut)},
        {QStringLiteral("IsBeta"),
         flagText(availableUpdate.buildType.compare(QLatin1String("BETA"), Qt::CaseInsensitive) == 0)},
        {QStringLiteral("ClientPath"), client},
        {QStringLiteral("VelmarPath"), client},
        {QStringLiteral("ClientVersion"), version},
    };
    for (auto it = productValues.begin(); error.isNoError() && it != productValues.end(); ++it)
        error = setVelmarRegistryKey(it->first, it->second);
    if (!error.isNoError()) {
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to set " << productName << " installation registry keys.";
        return error;
    }
    // These can fail without failing the install; their contexts are in the log.
    if (forEveryAccount) {
        createShortcuts(installPath);
        registerUrlProtocols(installPath);
    }
    disableCompatibilityMode();
    return ThinSetupError::kNoError;
}

ThinSetupError UpdateController::setUninstallRegistryKeys(const QString& version, const QString& installPath,
                                                          qint64 size)
{
    oslayer::RegKey key;
    ThinSetupError error =
        createMachineKey(QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + productName, key);
    if (!error.isNoError()) {
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to create " << productName << " uninstall registry key ; "
                                        << error.code;
        return error;
    }
    const QString uninstaller = installPath + QDir::separator() + productName + QStringLiteral("Uninstall.exe");
    error = setRegistryKeyString(key, QStringLiteral("DisplayIcon"), uninstaller);
    if (error.isNoError())
        error = setRegistryKeyString(key, QStringLiteral("DisplayName"), productName);
    if (error.isNoError())
        error = setRegistryKeyString(key, QStringLiteral("DisplayVersion"), version);
    if (error.isNoError())
        error = setRegistryKeyDWORD(key, QStringLiteral("EstimatedSize"), estimatedSizeKiB(size));
    if (error.isNoError())
        error = setRegistryKeyString(key, QStringLiteral("InstallLocation"), installPath);
    if (error.isNoError())
        error = setRegistryKeyDWORD(key, QStringLiteral("NoModify"), 1);
    if (error.isNoError())
        error = setRegistryKeyDWORD(key, QStringLiteral("NoRepair"), 1);
    if (error.isNoError())
        error = setRegistryKeyString(key, QStringLiteral("Publisher"), kPublisher);
    if (error.isNoError())
        error = setRegistryKeyDWORD(key, QStringLiteral("sEstimatedSize2"), 0);
    // Quoted, since the path holds spaces: unquoted, the system would try to start the shorter
    // names on the way first.
    if (error.isNoError())
        error = setRegistryKeyString(key, QStringLiteral("UninstallString"),
                                     QLatin1Char('"') + uninstaller + QLatin1Char('"'));
    if (error.isNoError())
        error = setRegistryKeyString(key, QStringLiteral("URLInfoAbout"), kMakerWebSite);
    if (!error.isNoError())
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to set Velmar registry keys.";
    oslayer::RegCloseKey(key);
    return error;
}

ThinSetupError UpdateController::setMirrekRegistryKeys(const QString& installPath, const QString& version)
{
    const QString legacyFolder = installPath + QDir::separator() + QStringLiteral("legacyPM") + QDir::separator();
    const QString legacyTool = legacyFolder + QStringLiteral("VelmarLegacyCLI.exe");
    oslayer::RegKey core;
    ThinSetupError error = createMachineKey(QStringLiteral("Software\\Dravenholt\\Yarro Core"), core);
    if (!error.isNoError()) {
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to create Yarro Core registry key ; " << error.code;
        return error;
    }
    error = setTextValues(core, {
                                    {QStringLiteral("ClientVersion"), kLegacyClientVersion},
                                    {QStringLiteral("ClientPath"), legacyTool},
                                    {QStringLiteral("ClientAccessDLLPath"), legacyFolder + QStringLiteral("MirrekPortalClient.dll")},
                                    {QStringLiteral("Mirrek6Version"), kLegacyClientVersion},
                                    {QStringLiteral("Mirrek6InstallDir"), installPath},
                                });
    oslayer::RegCloseKey(core);
    if (!error.isNoError()) {
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to set Velmar registry keys.";
        return error;
    }

    oslayer::RegKey mirrek;
    error = createMachineKey(QStringLiteral("Software\\Dravenholt\\Mirrek"), mirrek);
    if (!error.isNoError()) {
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to create Mirrek registry key ; " << error.code;
        return error;
    }
    error = setTextValues(mirrek, {
                                      {QStringLiteral("ClientVersion"), version},
                                      {QStringLiteral("ClientPath"), installPath + QDir::separator() + clientExecutableName},
                                  });
    if (!error.isNoError()) {
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to set " << productName << " registry keys.";
        return error;
    }

    LOG_EVENT << "Registering legacy Mirrek schema.";
    int exitCode = 0;
    // Root runs it from the install folder as the copy held it, its sub-folder reached without a link.
    int held = -1;
    error = heldInstallFolder(held);
    if (error.isNoError())
        error = PlatformHelpers::launchVerifiedExecutableInFolder(held, installPath, QStringLiteral("legacyPM"),
                                                                  QStringLiteral("VelmarLegacyCLI.exe"),
                                                                  {QStringLiteral("-register")}, exitCode);
    if (!error.isNoError())
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to register Mirrek Legacy schema: " << legacyTool
                                        << " Return code: " << exitCode;
    else if (exitCode != 0)
        LOG_WARNING << "Legacy Mirrek schema registration reported: " << exitCode;
    oslayer::RegCloseKey(mirrek);
    return error;
}

bool UpdateController::installFolderRegistered() const
{
    return installedClient() &&
           QDir::cleanPath(installDetails->getInstallPath()) == QDir::cleanPath(installArguments.installFolder);
}

void UpdateController::holdInstallFolder(const InstallFolder& folder)
{
    installFolderHeld.reset(::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0));
    installFolderHeldFor = folder.path();
}

ThinSetupError UpdateController::heldInstallFolder(int& fd)
{
    if (installFolderHeldFor.isNull() || installFolderHeldFor != installArguments.installFolder) {
        InstallFolder folder;
        const ThinSetupError error =
            folder.open(installArguments.installFolder, oslayer::RequestingAccount(), installFolderRegistered());
        if (!error.isNoError())
            return error;
        holdInstallFolder(folder);
    }
    if (!installFolderHeld.isValid()) {
        ThinSetupError error(ThinSetupError::kSystemError);
        error.code = static_cast<qint32>(oslayer::ERROR_TOO_MANY_OPEN_FILES);
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to hold the install folder: " << installArguments.installFolder;
        return error;
    }
    fd = installFolderHeld.get();
    return ThinSetupError::kNoError;
}

ThinSetupError UpdateController::setVelmarRegistryKey(const QString& name, const QString& text)
{
    oslayer::RegKey key;
    ThinSetupError error = createMachineKey(QStringLiteral("Software\\") + productName, key);
    if (!error.isNoError()) {
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to create " << productName << " registry key: " << name << " ; "
                                        << error.code;
        return error;
    }
    error = setRegistryKeyString(key, name, text);
    if (!error.isNoError())
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to set " << productName << " registry key: " << name << " ; "
                                        << error.code;
    oslayer::RegCloseKey(key);
    return error;
}

ThinSetupError UpdateController::registerUrlProtocols(const QString& installPath)
{
    LOG_EVENT << "Registering Velmar URL protocols.";
    const QString client = installPath + QDir::separator() + clientExecutableName;
    const QString scheme = productName.toLower();
    struct Protocol {
        QString displayName;
        QString scheme;
        QString executable;
        int arguments;
    };
    const Protocol protocols[] = {
        {QStringLiteral("URL:MIRREK Protocol"), QStringLiteral("mirrek"), client, 1},
        {QStringLiteral("URL:VELMAR Protocol"), scheme, client, 1},
        {QStringLiteral("URL:VELMAR Protocol"), scheme + QLatin1Char('2'), client, 1},
        {QStringLiteral("URL:YARROLINK Protocol"), QStringLiteral("link2yarro"),
         installPath + QDir::separator() + QStringLiteral("YarroLink.exe"), 9},
    };
    for (const Protocol& protocol : protocols) {
        ThinSetupError error = PlatformHelpers::registerUrlProtocol(protocol.displayName, protocol.scheme,
                                                                    protocol.executable, protocol.arguments);
        if (!error.isNoError()) {
            THINSETUP_ERROR_CONTEXT(&error) << "Unable to register Url Protocol " << protocol.scheme;
            return error;
        }
    }
    return ThinSetupError::kNoError;
}

ThinSetupError UpdateController::registerAutostartBehavior()
{
    oslayer::RegKey run;
    const oslayer::DWORD opened = oslayer::RegOpenKeyExW(oslayer::HKEY_CURRENT_USER, kRunKey.toStdU16String(), 0,
                                                         oslayer::KEY_SET_VALUE, run);
    if (opened != oslayer::ERROR_SUCCESS) {
        ThinSetupError error(ThinSetupError::kRegistryReadError);
        error.code = static_cast<qint32>(opened);
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to open autostart key. ; " << error.code;
        return error;
    }
    // The value starts the client at every sign-in of this account: never from a folder that
    // another account can change (an install into a folder of that account's own).
    QString folder = installDetails ? installDetails->getInstallPath() : QString();
    if (folder.isEmpty())
        folder = installArguments.installFolder;
    const QString client = folder + QDir::separator() + clientExecutableName;
    std::string why;
    const bool startable =
        installArguments.autostart && oslayer::MayStartProgramAt(QFile::encodeName(client).toStdString(), &why);
    if (installArguments.autostart && !startable)
        LOG_ERROR << "Not setting Velmar autostart key for a program that another account could change: " << client
                  << " ; " << QString::fromStdString(why);
    if (startable) {
        LOG_EVENT << "Reseting Win 10 autostart key.";
        if (isWindows10OrLater()) {
            oslayer::RegKey approved;
            if (oslayer::RegOpenKeyExW(oslayer::HKEY_CURRENT_USER, kStartupApprovedRunKey.toStdU16String(), 0,
                                       oslayer::KEY_SET_VALUE, approved) == oslayer::ERROR_SUCCESS) {
                oslayer::RegDeleteValueW(approved, kAutostartValue.toStdU16String());
                oslayer::RegCloseKey(approved);
            } else {
                LOG_EVENT << "Unable to open Win 10 autostart key.";
            }
        }
        LOG_EVENT << "Setting Velmar autostart key.";
        const QString command = QStringLiteral("\"%1\" -AutoStart").arg(client);
        setRegistryKeyString(run, kAutostartValue, command);
    } else {
        oslayer::RegDeleteValueW(run, kAutostartValue.toStdU16String());
    }
    oslayer::RegCloseKey(run);
    return ThinSetupError::kNoError;
}

} // namespace ThinSetup
} // namespace Velmar
