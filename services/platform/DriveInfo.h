#pragma once
// One logical drive as the drive list reports it.

#include <QString>
#include <QtGlobal>

namespace Velmar {
namespace Services {
namespace PlatformService {

class DriveInfo {
public:
    DriveInfo(const QString& drive, const QString& driveType, const QString& fileSystemType,
              const quint64& totalBytes, const quint64& freeBytes);

    // The drive root, e.g. "C:\".
    const QString& GetDriveString() const { return mDrive; }
    // "UNKNOWN", "FIXED", "CD", "DVD", "MEMORY_CARD", "RAM_DISK", "REMOVABLE" or "REMOTE".
    const QString& GetDriveTypeString() const { return mDriveType; }
    // Empty when unknown.
    const QString& GetFileSystemTypeString() const { return mFileSystemType; }
    quint64 GetTotalBytes() const { return mTotalBytes; }
    // Free space of the whole volume, not only what the caller may use.
    quint64 GetFreeBytes() const { return mFreeBytes; }

private:
    QString mDrive;
    QString mDriveType;
    QString mFileSystemType;
    quint64 mTotalBytes;
    quint64 mFreeBytes;
};

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
