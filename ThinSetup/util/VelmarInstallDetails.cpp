#include "ThinSetup/util/VelmarInstallDetails.h"

#include "ThinSetup/util/PlatformHelpers.h"
#include "ThinSetup/util/ThinSetupArgsParser.h"
#include "oslayer/CaseInsensitivePath.h"
#include "oslayer/KnownFolders.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/Registry.h"
#include "services/log/Logger.h"
#include "services/platform/PlatformServiceFolders.h"
#include "services/selfupdate/SelfUpdateStateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Velmar {
namespace ThinSetup {

namespace {

const QString kInstallProductName = QStringLiteral("Velmar");

// The path of an existing file or folder whose name may differ in letter case from `path`, as
// Windows finds it; empty when there is none.
QString existingPath(const QString& path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return QString();
    oslayer::CaseInsensitiveLookup lookup;
    std::string found;
    if (!lookup.Find("/", path.mid(1).toStdString(), found))
        return QString();
    return QString::fromStdString(found);
}

// A registry value read as text whatever its type, at most 2047 bytes of it.
bool readPathValue(const oslayer::RegKey& key, const std::u16string& name, QString& text)
{
    char16_t buffer[1024] = {};
    oslayer::DWORD size = sizeof buffer - 1;
    if (oslayer::RegQueryValueExW(key, name, nullptr, buffer, &size) != oslayer::ERROR_SUCCESS)
        return false;
    int length = 0;
    while (length < 1024 && buffer[length] != 0)
        ++length;
    text = QString::fromUtf16(buffer, length);
    return true;
}

} // namespace

VelmarInstallDetails::VelmarInstallDetails(ThinSetupArgsParser* switches)
    : mSwitches(switches)
{
    refresh();
}

QString VelmarInstallDetails::getSelfUpdatePath() const
{
    return QStringLiteral("%1%2SelfUpdate").arg(mDataFolder, QDir::separator());
}

QString VelmarInstallDetails::getStagedUpdatePath() const
{
    return QStringLiteral("%1%2SelfUpdate%2Staged").arg(mDataFolder, QDir::separator());
}

void VelmarInstallDetails::refresh()
{
    mInstalled = false;
    mClientFolder.clear();
    mInstalledVersion.clear();
    mDataFolder.clear();
    mStagedVersion.clear();

    findVelmarInstall();
    if (mInstalled && lastInstallInterrupted()) {
        // The elevated copy marks the install "false" before it changes anything and "true" only
        // after its last step, so a copy that was stopped on the way is installed again.
        LOG_WARNING << "The last install did not complete; the client counts as not installed.";
        mInstalled = false;
        mClientFolder.clear();
    }
    if (!mClientFolder.isEmpty()) {
        // A folder without the library simply has no version to report.
        const QString library = existingPath(mClientFolder + QStringLiteral("/velmarClient.dll"));
        QString version;
        if (!library.isEmpty() && PlatformHelpers::getBinaryVersionPC(library, version).isNoError())
            mInstalledVersion = version;
    }
    readDataFolder();
    readDefaultFolder();
    readStagedVersion();
    applySimulation();
}

void VelmarInstallDetails::findVelmarInstall()
{
    QString executable;
    const QString candidate = mSwitches ? mSwitches->value(ThinSetupArgsParser::kInstallPath) : QString();
    const QString mapped = candidate.isEmpty() ? QString()
                                               : QString::fromStdString(oslayer::MapWindowsPath(candidate.toStdString()));
    if (!mapped.isEmpty() && QFileInfo(mapped).isDir()) {
        mClientFolder = QDir::toNativeSeparators(QFileInfo(mapped).canonicalFilePath());
        executable = QStringLiteral("%1/%2.exe").arg(mClientFolder, kInstallProductName);
    } else {
        executable = registeredExecutable();
        if (executable.isEmpty())
            return;
    }
    // The folder as it is on disk, where its letter case may differ from the registry's text.
    const QString found = existingPath(executable);
    if (found.isEmpty())
        return;
    mClientFolder = found.left(found.lastIndexOf(QLatin1Char('/')));
    mInstalled = true;
}

QString VelmarInstallDetails::registeredExecutable() const
{
    oslayer::RegKey key;
    if (oslayer::RegOpenKeyExW(oslayer::HKEY_LOCAL_MACHINE, u"Software\\Velmar", 0, oslayer::KEY_READ, key)
        != oslayer::ERROR_SUCCESS)
        return QString();
    QString value;
    if (!readPathValue(key, u"VelmarPath", value) && !readPathValue(key, u"ClientPath", value))
        return QString();
    if (!value.contains(kInstallProductName + QStringLiteral(".exe"))) {
        LOG_EVENT << "The ClientPathKey does not contain the correct executable path";
        return QString();
    }
    return QString::fromStdString(oslayer::MapWindowsPath(value.toStdString()));
}

bool VelmarInstallDetails::lastInstallInterrupted() const
{
    oslayer::RegKey key;
    if (oslayer::RegOpenKeyExW(oslayer::HKEY_LOCAL_MACHINE, u"Software\\Velmar", 0, oslayer::KEY_READ, key)
        != oslayer::ERROR_SUCCESS)
        return false;
    // Installs made before the mark existed have no value, or "true": both count as complete.
    QString value;
    return readPathValue(key, u"InstallSuccesfull", value)
        && value.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0;
}

void VelmarInstallDetails::readDataFolder()
{
    std::u16string folder;
    if (oslayer::SHGetFolderPathW(oslayer::CSIDL_COMMON_APPDATA | oslayer::CSIDL_FLAG_CREATE, folder) == oslayer::S_OK)
        mDataFolder = QString::fromStdU16String(folder) + QLatin1Char('/') + kInstallProductName;
}

void VelmarInstallDetails::readDefaultFolder()
{
    std::u16string folder;
    if (oslayer::SHGetFolderPathW(oslayer::CSIDL_PROGRAM_FILES, folder) == oslayer::S_OK)
        mDefaultFolder = QString::fromStdU16String(folder) + QLatin1Char('/') + kInstallProductName;
}

void VelmarInstallDetails::readStagedVersion()
{
    // The data folder query's answer ends with a separator already. Every account may write that
    // folder: the manifest is read as the update code reads it (a regular file, its first 64 KiB).
    QByteArray content;
    if (Velmar::Services::readSelfUpdateStateFile(
            Velmar::Services::PlatformService::commonAppDataPath() + QStringLiteral("SelfUpdate/stagedupdate.json"),
            content) != Velmar::Services::StateFileRead::Read)
        return;
    QJsonParseError error;
    QString version;
    if (Velmar::Services::parseStagedUpdateManifest(content, version, error))
        mStagedVersion = version;
}

void VelmarInstallDetails::applySimulation()
{
    const int mode = mSwitches ? mSwitches->simulateMode() : 0;
    if (mode == 1) {
        mInstalled = false;
        mClientFolder.clear();
        mInstalledVersion.clear();
    } else if (mode == 2) {
        mInstalled = true;
        mClientFolder = mDefaultFolder;
        mInstalledVersion = QStringLiteral("9.9.9.9");
    }
}

} // namespace ThinSetup
} // namespace Velmar
