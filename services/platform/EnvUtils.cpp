#include "services/platform/EnvUtils.h"

#include "services/log/Logger.h"
#include "services/platform/ExecutablePath.h"
#include "services/platform/FixedFileVersion.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"

#include "oslayer/Account.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/FileAttributes.h"
#include "oslayer/FileSystem.h"
#include "oslayer/Files.h"
#include "oslayer/Pipes.h"
#include "oslayer/ShortPath.h"
#include "oslayer/Token.h"
#include "oslayer/ToolhelpSnapshot.h"

#include <QDir>
#include <QRegularExpression>

#include <vector>

using namespace Velmar::Services;

namespace {


std::u16string wide(const QString& text)
{
    return text.toStdU16String();
}

// Whether the running system is at least major.minor (service pack 0 or later).
bool isVersionAtLeast(oslayer::DWORD major, oslayer::DWORD minor)
{
    oslayer::OSVERSIONINFOEXW wanted;
    wanted.dwOSVersionInfoSize = sizeof wanted;
    wanted.dwMajorVersion = major;
    wanted.dwMinorVersion = minor;
    oslayer::DWORDLONG mask = 0;
    mask = oslayer::VerSetConditionMask(mask, oslayer::VER_MAJORVERSION, oslayer::VER_GREATER_EQUAL);
    mask = oslayer::VerSetConditionMask(mask, oslayer::VER_MINORVERSION, oslayer::VER_GREATER_EQUAL);
    mask = oslayer::VerSetConditionMask(mask, oslayer::VER_SERVICEPACKMAJOR, oslayer::VER_GREATER_EQUAL);
    return oslayer::VerifyVersionInfoW(
        wanted, oslayer::VER_MAJORVERSION | oslayer::VER_MINORVERSION | oslayer::VER_SERVICEPACKMAJOR, mask);
}

bool isWorkstation()
{
    oslayer::OSVERSIONINFOEXW wanted;
    wanted.dwOSVersionInfoSize = sizeof wanted;
    wanted.wProductType = oslayer::VER_NT_WORKSTATION;
    const oslayer::DWORDLONG mask = oslayer::VerSetConditionMask(0, oslayer::VER_PRODUCT_TYPE, oslayer::VER_EQUAL);
    return oslayer::VerifyVersionInfoW(wanted, oslayer::VER_PRODUCT_TYPE, mask);
}

void reportDeleteFailure(const char* context, const QString& path, int code)
{
    GetTelemetryInterface()->Metric_ERROR_DELETE_FILE(context, path.toUtf8().constData(), code);
}

// Step 3 of the deletion for one entry; false ends the whole deletion.
bool deleteEntry(const QFileInfo& entry, void* context, void (*onFileDeleted)(void*))
{
    const QString path = entry.absoluteFilePath();
    oslayer::SetFileAttributesW(wide(path), oslayer::FILE_ATTRIBUTE_NORMAL);
    // A link is removed as a link: descending through it would delete what lies outside the tree.
    const bool folderLink = entry.isSymLink() && entry.isDir();
    if (entry.isDir() && !folderLink) {
        if (EnvUtils::DeleteFolderIfPresent(path, false, true, context, onFileDeleted))
            return true;
        LOG_ERROR << QStringLiteral("Failed to delete the directory: \"%1\"!").arg(path);
        reportDeleteFailure("EnvUtils_DeleteFolderIfPresent_Dir", path, 0);
        return false;
    }
    const bool removed = folderLink ? oslayer::RemoveDirectoryW(wide(path)) : oslayer::DeleteFileW(wide(path));
    if (removed) {
        if (!folderLink && context && onFileDeleted)
            onFileDeleted(context);
        return true;
    }
    const oslayer::DWORD error = oslayer::GetLastError();
    LOG_ERROR << QStringLiteral("Failed to delete the file: \"%1\"! error code [%2]\r\n").arg(path, QString::number(error));
    reportDeleteFailure("EnvUtils_DeleteFolderIfPresent_File", path, QFileDevice::RemoveError);
    return false;
}

const QDir::Filters kScanFilter = QDir::Files | QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot;

// The entries directly inside `path`, as both scans list them.
QFileInfoList scanListing(const QString& path)
{
    return QDir(path).entryInfoList(kScanFilter, QDir::Name | QDir::IgnoreCase);
}

} // namespace

QString EnvUtils::FileLockProcessInfo::toString() const
{
    return QStringLiteral("%1 [Name: %2 ; Type: %3 ; PID: %4]").arg(processPath, appName, appType, QString::number(processId));
}

// ---- operating system ----

bool EnvUtils::GetRealOSVersionInfo(oslayer::OSVERSIONINFOEXW& info)
{
    // From 8.1 on, the version functions answer what the program's manifest declares; only the
    // native call tells the truth.
    if (isVersionAtLeast(6, 3)) {
        info.dwOSVersionInfoSize = sizeof info;
        return oslayer::RtlGetVersion(info) == oslayer::STATUS_SUCCESS;
    }
    oslayer::OSVERSIONINFOEXW local;
    local.dwOSVersionInfoSize = sizeof local;
    if (!oslayer::GetVersionExW(local))
        return false;
    info.dwBuildNumber = local.dwBuildNumber;
    info.dwMajorVersion = local.dwMajorVersion;
    info.dwMinorVersion = local.dwMinorVersion;
    info.wServicePackMajor = local.wServicePackMajor;
    info.wServicePackMinor = local.wServicePackMinor;
    return true;
}

QString EnvUtils::GetOSVersion()
{
    const QString override = readSetting(SETTING_OverrideOSVersion).toString();
    static const QRegularExpression kVersionPattern(QStringLiteral("\\A\\d+(\\.\\d+){1,3}\\z"));
    if (!override.isEmpty() && kVersionPattern.match(override).hasMatch())
        return override;
    oslayer::OSVERSIONINFOEXW info;
    if (!GetRealOSVersionInfo(info))
        return QStringLiteral("0.0.0");
    return QStringLiteral("%1.%2.%3").arg(info.dwMajorVersion).arg(info.dwMinorVersion).arg(info.dwBuildNumber);
}

QString EnvUtils::GetOSServicePack()
{
    oslayer::OSVERSIONINFOEXW info;
    if (!GetRealOSVersionInfo(info))
        return QString();
    return QStringLiteral("%1.%2").arg(info.wServicePackMajor).arg(info.wServicePackMinor);
}

bool EnvUtils::GetIS64BitOS()
{
    bool wow64 = false;
    return oslayer::IsWow64Process(oslayer::GetCurrentProcess(), wow64) && wow64;
}

bool EnvUtils::IsWindowsXP()
{
    static const bool isXP = isVersionAtLeast(5, 1) && !isVersionAtLeast(6, 0) && isWorkstation();
    return isXP;
}

bool EnvUtils::GetIsOlderThanVista()
{
    static const bool older = !isVersionAtLeast(6, 0);
    return older;
}

// ---- process token and escalation pipe ----

EnvUtils::TokenElevationInfo EnvUtils::GetTokenElevationInfo()
{
    TokenElevationInfo result;
    if (IsWindowsXP()) {
        result.isAdmin = result.isElevated = oslayer::IsUserAnAdmin();
        return result;
    }
    oslayer::TokenHandle token;
    if (!oslayer::OpenProcessToken(oslayer::GetCurrentProcess(), oslayer::TOKEN_QUERY, token)) {
        LOG_ERROR << "Error with OpenProcessToken, unable to determine token status.  Code: " << oslayer::GetLastError();
        return result;
    }
    oslayer::TOKEN_ELEVATION_TYPE type = oslayer::TokenElevationTypeDefault;
    if (!oslayer::GetTokenInformation(token, type)) {
        LOG_ERROR << "Error with GetTokenInformation, unable to determine elevation type.  Code: "
                  << oslayer::GetLastError();
        return result;
    }
    switch (type) {
    case oslayer::TokenElevationTypeDefault: {
        oslayer::TOKEN_ELEVATION elevation;
        if (!oslayer::GetTokenInformation(token, elevation)) {
            LOG_ERROR << "Error with GetTokenInformation, unable to determine elevation status.  Code: "
                      << oslayer::GetLastError();
            return result;
        }
        result.isAdmin = result.isElevated = elevation.TokenIsElevated != 0;
        break;
    }
    case oslayer::TokenElevationTypeFull:
        LOG_EVENT << "Process is elevated.";
        result.isAdmin = result.isElevated = true;
        break;
    case oslayer::TokenElevationTypeLimited:
        LOG_EVENT << "Process can be elevated but is currently limited by UAC.";
        result.isAdmin = true;
        break;
    default:
        LOG_ERROR << "Reached unknown TokenElevationType.";
        break;
    }
    return result;
}

bool EnvUtils::isAccessToEscalationServiceDenied()
{
    const oslayer::PipeClient pipe = oslayer::OpenPipeClientW(u"\\\\.\\pipe\\VelmarClientService",
                                                              oslayer::GENERIC_READ | oslayer::GENERIC_WRITE);
    return !pipe.isValid() && oslayer::GetLastError() == oslayer::ERROR_ACCESS_DENIED;
}

// ---- files and folders ----

bool EnvUtils::GetFileExistsNative(const QString& path)
{
    oslayer::FindData data;
    return oslayer::GetFileAttributesExW(wide(path), data);
}

bool EnvUtils::GetFileDetailsNative(const QString& path, qint64& size)
{
    size = 0;
    oslayer::FindData data;
    if (!oslayer::GetFileAttributesExW(wide(path), data))
        return false;
    size = static_cast<qint64>(data.size);
    return true;
}

bool EnvUtils::IsDriveAvailable(const QString& path)
{
    const oslayer::DWORD attributes = oslayer::GetFileAttributesW(wide(path.left(3)));
    return attributes != oslayer::INVALID_FILE_ATTRIBUTES && (attributes & oslayer::FILE_ATTRIBUTE_DIRECTORY);
}

QString EnvUtils::ConvertToShortPath(const QString& path)
{
    char16_t buffer[oslayer::MAX_PATH] = {};
    const oslayer::DWORD length = oslayer::GetShortPathNameW(wide(path), buffer, oslayer::MAX_PATH);
    if (length == 0 || length >= oslayer::MAX_PATH)
        return QString();
    return QString::fromUtf16(buffer, static_cast<int>(length));
}

bool EnvUtils::DeleteFolderIfPresent(const QString& path, bool, bool deleteRoot, void* context,
                                     void (*onFileDeleted)(void*))
{
    // 1. The folder must exist.
    QDir folder(path);
    if (!folder.exists()) {
        LOG_ERROR << QStringLiteral("Failed to delete the directory: \"%1\"!  The directory does not exist.").arg(path);
        return false;
    }
    // 2. Its entries, folders first.
    const QFileInfoList entries =
        folder.entryInfoList(QDir::Files | QDir::AllDirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                             QDir::Name | QDir::DirsFirst);
    // 3. Each entry; the first failure ends the deletion.
    for (const QFileInfo& entry : entries)
        if (!deleteEntry(entry, context, onFileDeleted))
            return false;
    // 4. The folder itself.
    if (deleteRoot && !oslayer::RemoveDirectoryW(wide(path))) {
        LOG_ERROR << QStringLiteral("Failed to delete the directory: \"%1\"!").arg(path);
        reportDeleteFailure("EnvUtils_DeleteFolderIfPresent_RootDir", path, 0);
        return false;
    }
    return true;
}

void EnvUtils::ScanFolders(QString path, QList<QFileInfo>& out)
{
    const QFileInfoList entries = scanListing(path);
    out.append(entries);
    // The subfolders are the listing's folders, in its order: no second read of the folder.
    const QString folder = QDir(path).absolutePath();
    for (const QFileInfo& entry : entries)
        if (entry.isDir())
            ScanFolders(QStringLiteral("%1/%2").arg(folder, entry.fileName()), out);
}

void EnvUtils::ScanFoldersWithoutRecursion(QString path, QList<QFileInfo>& out)
{
    out = scanListing(path);
}

// ---- other ----

QString EnvUtils::GetVelmarBootstrapVersionString()
{
    const QString program = PlatformService::executableFilePath();
    oslayer::VS_FIXEDFILEINFO fixed;
    if (program.isEmpty() || !PlatformService::fixedFileVersionInfo(program, fixed))
        return QStringLiteral("0.0.0.0");
    return QStringLiteral("%1.%2.%3.%4")
        .arg(fixed.dwFileVersionMS >> 16)
        .arg(fixed.dwFileVersionMS & 0xFFFF)
        .arg(fixed.dwFileVersionLS >> 16)
        .arg(fixed.dwFileVersionLS & 0xFFFF);
}

bool EnvUtils::GetParentProcessIsBrowser()
{
    static const char* const kBrowsers[] = {"iexplore.exe", "chrome.exe",      "firefox.exe", "safari.exe",
                                            "opera.exe",    "outlook.exe",     "thunderbird.exe",
                                            "maxthon.exe",  "rockmelt.exe",    "seamonkey.exe"};
    oslayer::ToolhelpSnapshot snapshot = oslayer::CreateToolhelp32Snapshot(oslayer::TH32CS_SNAPPROCESS, 0);
    if (!snapshot.isValid())
        return false;
    std::vector<oslayer::PROCESSENTRY32W> processes;
    oslayer::PROCESSENTRY32W entry;
    for (bool more = oslayer::Process32FirstW(snapshot, entry); more; more = oslayer::Process32NextW(snapshot, entry))
        processes.push_back(entry);
    const oslayer::DWORD self = oslayer::GetCurrentProcessId();
    oslayer::DWORD parent = 0;
    for (const auto& p : processes)
        if (p.th32ProcessID == self)
            parent = p.th32ParentProcessID;
    for (const auto& p : processes) {
        if (parent == 0 || p.th32ProcessID != parent)
            continue;
        // Images here carry no ".exe"; the list's names match with or without it.
        QString name = QString::fromStdU16String(p.szExeFile);
        if (!name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
            name += QLatin1String(".exe");
        for (const char* browser : kBrowsers)
            if (name.compare(QLatin1String(browser), Qt::CaseInsensitive) == 0)
                return true;
        return false;
    }
    return false;
}

QString EnvUtils::toJavaScriptEscaped(const QString& text, const QString& keep)
{
    static const QString kSpecial = QStringLiteral("$()*+-./:?[\\]^{|}");
    QString result;
    result.reserve(text.size() + text.size() / 10);
    for (const QChar c : text) {
        if (kSpecial.contains(c) && !keep.contains(c))
            result += QLatin1Char('\\');
        result += c;
    }
    result.squeeze();
    return result;
}

bool EnvUtils::GetOSSupportsNativeDialogs()
{
    return true;
}
