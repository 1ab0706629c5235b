#include "services/platform/PlatformServiceDrives.h"

#include "services/log/Logger.h"

#include "support/io/DriveType.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/ErrorMode.h"
#include "oslayer/FileSystem.h"
#include "oslayer/Volumes.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace Velmar {
namespace Services {
namespace PlatformService {

namespace {

constexpr oslayer::DWORD kDriveStringsRoom = 511;

QString driveTypeText(int code)
{
    static const char* const kTexts[] = {"UNKNOWN", "FIXED", "CD", "DVD", "MEMORY_CARD", "RAM_DISK", "REMOVABLE",
                                         "REMOTE"};
    if (code < 0 || code >= static_cast<int>(sizeof kTexts / sizeof kTexts[0]))
        return QStringLiteral("UNKNOWN");
    return QLatin1String(kTexts[code]);
}

// A path cut into its components, with what stands before the first one: two backslashes for a
// network path, one for a path from the file system's root, nothing for a drive path.
struct PathComponents {
    QString prefix;
    QStringList components;

    QString joined(int count) const { return prefix + QStringList(components.mid(0, count)).join(QLatin1Char('\\')); }
};

// Steps 4 and 5 of the resolution: split, then fold "." and "..".
PathComponents splitAndNormalise(const QString& text)
{
    PathComponents result;
    if (text.startsWith(QLatin1String("\\\\")))
        result.prefix = QStringLiteral("\\\\");
    else if (text.startsWith(QLatin1Char('\\')))
        result.prefix = QStringLiteral("\\");
    QStringList parts = text.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    while (!parts.isEmpty() && parts.first() == QLatin1String(".."))
        parts.removeFirst();
    for (const QString& part : parts) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!result.components.isEmpty())
                result.components.removeLast();
            continue;
        }
        result.components.append(part);
    }
    return result;
}

bool isRelative(const QString& text)
{
    const bool drivePath = text.size() >= 2 && text[1] == QLatin1Char(':') && text[0].isLetter();
    return !drivePath && !text.startsWith(QLatin1Char('\\'));
}

QFileInfo nativeInfo(const QString& path)
{
    return QFileInfo(QString::fromStdString(oslayer::ToNativePath(path.toStdU16String())));
}

// The deepest existing folder of `path` with every link on the way followed; empty for a path
// without components or a link loop.
QString resolveLinks(const QString& path)
{
    // 1. to 3.
    QString work = path;
    work.replace(QLatin1Char('/'), QLatin1Char('\\'));
    QSet<QString> visited {path};
    if (isRelative(work)) {
        work = QDir::currentPath() + QLatin1Char('\\') + work;
        work.replace(QLatin1Char('/'), QLatin1Char('\\'));
    }
    // 4. and 5.
    PathComponents parts = splitAndNormalise(work);
    if (parts.components.isEmpty() && parts.prefix != QLatin1String("\\"))
        return QString();
    // 6. The walk, from the start again after every link.
    for (int i = 0; i < parts.components.size();) {
        const QString head = parts.joined(i + 1);
        const QFileInfo info = nativeInfo(head);
        if (info.isSymLink()) {
            QString target = info.symLinkTarget();
            if (target.startsWith(QLatin1String("UNC/")))
                target = QStringLiteral("\\\\") + target.mid(4);
            else if (QDir::isRelativePath(target))
                target = parts.joined(i) + QLatin1Char('\\') + target;
            const QString tail = QStringList(parts.components.mid(i + 1)).join(QLatin1Char('\\'));
            if (!tail.isEmpty())
                target += QLatin1Char('\\') + tail;
            target.replace(QLatin1Char('/'), QLatin1Char('\\'));
            if (visited.contains(target))
                return QString();
            visited.insert(target);
            parts = splitAndNormalise(target);
            i = 0;
            continue;
        }
        if (!info.isDir()) {
            parts.components = parts.components.mid(0, i);
            break;
        }
        ++i;
    }
    // 7.
    if (parts.components.isEmpty() && parts.prefix != QLatin1String("\\"))
        return QString();
    return parts.joined(parts.components.size());
}

} // namespace

void GetDriveLetterStrings(QStringList& out)
{
    char16_t buffer[kDriveStringsRoom] = {};
    const oslayer::DWORD length = oslayer::GetLogicalDriveStringsW(kDriveStringsRoom, buffer);
    if (length == 0 || length > kDriveStringsRoom)
        return;
    for (const char16_t* root = buffer; *root; root += std::char_traits<char16_t>::length(root) + 1)
        out.append(QString::fromUtf16(root));
}

void GetDriveInfo(QList<DriveInfo>& out)
{
    QStringList roots;
    GetDriveLetterStrings(roots);
    for (const QString& root : roots) {
        const QString kind = driveTypeText(Yarro::IO::GetDriveTypeOfPath(root.toUtf8().constData()));
        quint64 totalBytes = 0;
        quint64 freeBytes = 0;
        GetFreeDiskSpace(root, &totalBytes, &freeBytes);
        out.append(DriveInfo(root, kind, GetFileSystemType(root), totalBytes, freeBytes));
    }
}

void PrintDriveInfoToLog()
{
    QList<DriveInfo> drives;
    GetDriveInfo(drives);
    for (const DriveInfo& drive : drives)
        LOG_EVENT << drive.GetDriveString() << " " << drive.GetDriveTypeString() << " " << drive.GetTotalBytes() << " "
                  << drive.GetFreeBytes() << " " << drive.GetFileSystemTypeString();
}

QString GetFileSystemType(const QString& root)
{
    // An empty drive must not bring up a system dialog.
    const unsigned previousMode = oslayer::SetErrorMode(oslayer::SEM_FAILCRITICALERRORS);
    std::u16string name;
    const bool ok = oslayer::GetVolumeInformationW(root.toStdU16String(), nullptr, nullptr, nullptr, nullptr, &name);
    oslayer::SetErrorMode(previousMode);
    return ok ? QString::fromStdU16String(name) : QString();
}

qint64 GetFreeDiskSpace(const QString& path, quint64* totalBytes, quint64* totalFreeBytes)
{
    // 1.
    const QString folder = resolveLinks(path);
    if (folder.isEmpty())
        return -1;
    // 2.
    std::uint64_t available = 0;
    std::uint64_t total = 0;
    std::uint64_t free = 0;
    if (!oslayer::GetDiskFreeSpaceExW((folder + QLatin1Char('/')).toStdU16String(), &available, &total, &free))
        return -1;
    if (totalBytes)
        *totalBytes = total;
    if (totalFreeBytes)
        *totalFreeBytes = free;
    return static_cast<qint64>(available);
}

bool GetVolumeWritableStatusFromPath(const QString& path)
{
    // 1.
    if (path.size() <= 2 || path[1] != QLatin1Char(':'))
        return false;
    // 2. and 3. The volume; its handle closes on every way out.
    const QString volumeName = QStringLiteral("\\\\.\\%1:").arg(path[0]);
    const oslayer::VolumeHandle volume = oslayer::OpenVolumeW(volumeName.toStdU16String());
    if (!volume.isValid()) {
        LOG_ERROR << "Unable to open volume handle for volume: " << volumeName << " Error: " << oslayer::GetLastError();
        return false;
    }
    // 4.
    oslayer::DWORD returned = 0;
    if (oslayer::DeviceIoControl(volume, oslayer::IOCTL_DISK_IS_WRITABLE, nullptr, 0, nullptr, 0, &returned)) {
        LOG_EVENT << "Volume: " << volumeName << " is ready and writable.";
        return true;
    }
    const oslayer::DWORD error = oslayer::GetLastError();
    if (error == oslayer::ERROR_WRITE_PROTECT)
        LOG_ERROR << "Volume: " << volumeName << " is write-protected.";
    else
        LOG_ERROR << "Volume: " << volumeName << " is not ready. Error: " << error;
    return false;
}

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
