#include "services/platform/DriveInfo.h"

namespace Velmar {
namespace Services {
namespace PlatformService {

DriveInfo::DriveInfo(const QString& drive, const QString& driveType, const QString& fileSystemType,
                     const quint64& totalBytes, const quint64& freeBytes)
    : mDrive(drive)
    , mDriveType(driveType)
    , mFileSystemType(fileSystemType)
    , mTotalBytes(totalBytes)
    , mFreeBytes(freeBytes)
{
}

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
