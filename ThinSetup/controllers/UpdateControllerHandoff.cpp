// The hand-off to a newer setup: when the staged data brings a setup other than the running one,
// or the running setup sits in the install folder whose files it is about to replace, the install
// continues in the staged setup (or in a temporary copy of the running one), started with the
// user's choices on its command line.
#include "ThinSetup/controllers/UpdateController.h"

#include "ThinSetup/util/HandedOffSetup.h"
#include "ThinSetup/util/PlatformHelpers.h"
#include "ThinSetup/util/ThinSetupArgsParser.h"
#include "ThinSetup/util/ThinSetupVersion.h"
#include "ThinSetup/util/VelmarInstallDetails.h"
#include "services/log/Logger.h"
#include "services/platform/PlatformServiceFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace Velmar {
namespace ThinSetup {

namespace {

const QString kTempHandoffFolder = QStringLiteral("TempHandoff");
// Below the account's own local data folder: where the handed-off setup runs from.
const QString kHandoffCopyFolder = QStringLiteral("Handoff");

const char* handoffFlagText(bool value)
{
    return value ? "true" : "false";
}

bool isSameHandoffDirectory(const QString& first, const QString& second)
{
    if (first.isEmpty() || second.isEmpty())
        return false;
    const QString a = QFileInfo(first).canonicalFilePath();
    const QString b = QFileInfo(second).canonicalFilePath();
    return !a.isEmpty() && a == b;
}

// The runtime libraries that sit beside a setup: the staged setup needs them as the running one
// does.
bool isHandoffRuntimeLibrary(const QString& name)
{
    return name.startsWith(QLatin1String("api-ms-win-"), Qt::CaseInsensitive) ||
           name.compare(QLatin1String("vcruntime140.dll"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("msvcp140.dll"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("ucrtbase.dll"), Qt::CaseInsensitive) == 0;
}

bool handoffTargetPresent(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

QString UpdateController::ownThinSetupVersion() const
{
    return QCoreApplication::applicationVersion();
}

bool UpdateController::isThinSetupHandoffRequired(ThinSetupError& error)
{
    error = ThinSetupError::kNoError;
    if (switchGiven(ThinSetupArgsParser::kForceCreateTempHandoff))
        return true;
    const bool fromInstallFolder =
        installDetails && isSameHandoffDirectory(installDetails->getInstallPath(), PlatformHelpers::getThinSetupFolder());
    const QString incoming =
        QStringLiteral("%1/%2").arg(stagedFolder(), productName + QStringLiteral("ThinSetupInternal.exe"));
    const QString own = ownThinSetupVersion();
    if (!QFileInfo::exists(incoming)) {
        LOG_WARNING << "Update package does not include ThinSetup.  No handoff available.";
        if (fromInstallFolder) {
            LOG_WARNING << "Running from install directory and no new ThinSetup available.  Must create temporary "
                           "handoff.  Probably a downgrade?";
            return true;
        }
        return false;
    }
    QString version;
    error = PlatformHelpers::getBinaryVersionPC(incoming, version);
    if (!error.isNoError()) {
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to get version data to determine handoff behavior.  File: "
                                        << incoming;
        return false;
    }
    if (version.compare(own, Qt::CaseInsensitive) != 0) {
        LOG_EVENT << "Incoming ThinSetup version: " << version << ". This version: " << own << ". Must handoff.";
        return true;
    }
    if (fromInstallFolder) {
        LOG_EVENT << "Running from Velmar install directory, must handoff.  Incoming ThinSetup version: " << version
                  << ". This version: " << own << ".";
        return true;
    }
    return false;
}

ThinSetupError UpdateController::prepareThinSetupHandoff(QString& workFolder, QString& executable,
                                                         QString& downgradeVersion)
{
    const bool fromInstallFolder =
        installDetails && isSameHandoffDirectory(installDetails->getInstallPath(), PlatformHelpers::getThinSetupFolder());
    const QString setupName = productName + QStringLiteral("ThinSetupInternal.exe");
    executable = stagedFolder() + QLatin1Char('/') + setupName;
    workFolder = stagedFolder() + QLatin1Char('/');
    const QString own = ownThinSetupVersion();

    bool temporary = false;
    if (switchGiven(ThinSetupArgsParser::kForceCreateTempHandoff)) {
        temporary = true;
    } else if (QFileInfo::exists(executable)) {
        QString version;
        if (PlatformHelpers::getBinaryVersionPC(executable, version).isNoError()) {
            if (ThinSetupVersion(version) < ThinSetupVersion(own)) {
                LOG_WARNING << "Target ThinSetup (" << version << ") is older than current ThinSetup (" << own
                            << ").  Will perform alternate handoff.  File: " << executable;
                downgradeVersion = version;
                temporary = true;
            }
        } else {
            LOG_WARNING << "Unable to get version data to determine handoff behavior.  Will perform alternate "
                           "handoff.  File: "
                        << executable;
            downgradeVersion = availableUpdate.version;
            temporary = true;
        }
    } else if (fromInstallFolder) {
        downgradeVersion = availableUpdate.version;
        temporary = true;
    } else {
        ThinSetupError error(ThinSetupError::kCriticalFileNotFound);
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to complete handoff, no thin setup found.";
        return error;
    }

    QString ownFolder = PlatformHelpers::getThinSetupFolder();
    while (ownFolder.endsWith(QLatin1Char('/')) || ownFolder.endsWith(QLatin1Char('\\')))
        ownFolder.chop(1);
    QStringList folders;
    QStringList files;
    if (temporary) {
        workFolder = selfUpdateFolder() + QLatin1Char('/') + kTempHandoffFolder;
        executable = workFolder + QLatin1Char('/') + setupName;
        ThinSetupError error = PlatformHelpers::createFolderPath(workFolder);
        if (!error.isNoError()) {
            THINSETUP_ERROR_CONTEXT(&error)
                << "Unable to prepare handoff, could not create temporary handoff location.";
            return error;
        }
        PlatformHelpers::getRequiredHandoffFiles(files, folders);
        // The list names sub-folders the Windows way.
        for (QString& folder : folders)
            folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
        for (QString& file : files)
            file.replace(QLatin1Char('\\'), QLatin1Char('/'));
    } else if (QFileInfo(ownFolder + QStringLiteral("/msvcp140.dll")).isFile()) {
        const QFileInfoList entries = QDir(ownFolder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
        for (const QFileInfo& entry : entries)
            if (isHandoffRuntimeLibrary(entry.fileName()))
                files << entry.fileName();
    }

    for (const QString& folder : folders) {
        const QString path = workFolder + QLatin1Char('/') + folder;
        ThinSetupError error = PlatformHelpers::createFolderPath(path);
        if (!error.isNoError()) {
            THINSETUP_ERROR_CONTEXT(&error) << "Unable to create temp handoff target folder: " << path;
            return error;
        }
    }
    for (const QString& file : files) {
        const QString source = ownFolder + QLatin1Char('/') + file;
        const QString target = workFolder + QLatin1Char('/') + file;
        if (handoffTargetPresent(target)) {
            ThinSetupError error = PlatformHelpers::deleteFileRobust(target);
            if (!error.isNoError()) {
                THINSETUP_ERROR_CONTEXT(&error) << "Unable to remove old temp handoff target file: " << target;
                return error;
            }
        }
        qint64 size = 0;
        ThinSetupError error = copyFile(source, target, size);
        if (!error.isNoError())
            return error;
    }
    return ThinSetupError::kNoError;
}

ThinSetupError UpdateController::copyIntoPrivateHandoffFolder(QString& executable, QString& folder)
{
    folder = QDir::cleanPath(Services::PlatformService::localAppDataPath() + QLatin1Char('/') + kHandoffCopyFolder);
    const QByteArray native = QFile::encodeName(folder);
    struct stat st {};
    QDir().mkpath(folder);
    // This account's alone: made so, and a folder that another account made or may change is not used.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
        || ::chmod(native.constData(), 0700) != 0) {
        ThinSetupError error(ThinSetupError::kLaunchExecutableFailed);
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to complete handoff, the account's own handoff folder is not its own: "
                                        << folder;
        return error;
    }
    const QString copy = folder + QLatin1Char('/') + QFileInfo(executable).fileName();
    qint64 size = 0;
    ThinSetupError error = copyFile(executable, copy, size);
    if (!error.isNoError()) {
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to complete handoff, could not copy the setup to " << copy;
        return error;
    }
    executable = copy;
    return ThinSetupError::kNoError;
}

ThinSetupError UpdateController::performThinSetupHandoff(const QString& dataSource)
{
    QString workFolder;
    QString executable;
    QString downgradeVersion;
    ThinSetupError error = prepareThinSetupHandoff(workFolder, executable, downgradeVersion);
    if (!error.isNoError()) {
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to complete handoff, could not prepare handoff location.";
        return error;
    }

    QStringList arguments = installArgumentsToCommandline();
    arguments << switches->argumentString(ThinSetupArgsParser::kHandoff, true)
              << switches->argumentString(ThinSetupArgsParser::kWaitForExit, true);
    if (!downgradeVersion.isEmpty())
        arguments << switches->argumentString(ThinSetupArgsParser::kDowngradeTo, false).arg(downgradeVersion);
    if (!dataSource.isEmpty())
        arguments << switches->argumentString(ThinSetupArgsParser::kUpdateDataSource, false).arg(dataSource);
    const QString setupConfig = switches->value(ThinSetupArgsParser::kSetupConfig);
    if (!setupConfig.isEmpty())
        arguments << switches->argumentString(ThinSetupArgsParser::kSetupConfig, false).arg(setupConfig);
    if (switches->simulateMode() != 0)
        arguments << switches->argumentString(ThinSetupArgsParser::kSimulate, false)
                         .arg(switches->value(ThinSetupArgsParser::kSimulate));
    if (switchGiven(ThinSetupArgsParser::kNoLaunch))
        arguments << switches->argumentString(ThinSetupArgsParser::kNoLaunch, true);
    arguments << switches->passThroughArguments();

    circuitBreaker.version = availableUpdate.version;
    circuitBreaker.attempts += 1;
    circuitBreaker.writeJson();

    storeInstallArgumentsInSettings();

    // The staged folder is open to every user, and a program finds what lies beside it: the setup
    // runs from a copy in this account's own folder, and only as the publisher's program, exactly
    // the file that was checked.
    QString privateFolder;
    error = copyIntoPrivateHandoffFolder(executable, privateFolder);
    if (!error.isNoError())
        return error;
    int exitCode = 0;
    oslayer::ShellProcess started;
    error = PlatformHelpers::launchVerifiedExecutableWithArgs(executable, privateFolder, arguments, false, false,
                                                              exitCode, &started);
    if (!error.isNoError()) {
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to complete handoff to new ThinSetup.";
        return error;
    }
    LOG_EVENT << "ThinSetup handoff complete.";
    // A silent run's caller learns how the install ended only from this process's exit code.
    if (switchGiven(ThinSetupArgsParser::kSilent)) {
        LOG_EVENT << "Silent run: this run ends with the exit code of the setup it handed off to.";
        HandedOffSetup::keep(std::move(started));
    }
    return error;
}

QStringList UpdateController::installArgumentsToCommandline()
{
    QString installPath = installArguments.installFolder;
    if (installedClient() && !switchGiven(ThinSetupArgsParser::kUseStagedUpdate))
        installPath = installDetails->getInstallPath();
    const auto value = [this](int id, const QString& text) { return switches->argumentString(id, false).arg(text); };
    const auto flag = [&value](int id, bool on) { return value(id, QString::fromLatin1(handoffFlagText(on))); };
    return {value(ThinSetupArgsParser::kInstallPath, installPath),
            value(ThinSetupArgsParser::kLocale, installArguments.language),
            value(ThinSetupArgsParser::kVersion, availableUpdate.version),
            flag(ThinSetupArgsParser::kDesktopShortcut, installArguments.desktopShortcut),
            flag(ThinSetupArgsParser::kStartShortcut, installArguments.startMenuShortcut),
            flag(ThinSetupArgsParser::kAutostart, installArguments.autostart),
            flag(ThinSetupArgsParser::kAutopatch, installArguments.keepGamesUpToDate),
            flag(ThinSetupArgsParser::kAutoupdate, installArguments.keepClientUpToDate),
            flag(ThinSetupArgsParser::kTelemOO, installArguments.telemetryOptOut),
            flag(ThinSetupArgsParser::kBeta, installArguments.betaOptIn),
            flag(ThinSetupArgsParser::kIsBetaBuild,
                 availableUpdate.buildType.compare(QLatin1String("BETA"), Qt::CaseInsensitive) == 0)};
}

} // namespace ThinSetup
} // namespace Velmar
