#pragma once
// The kind of medium a drive root lies on.

namespace Yarro {
namespace IO {

enum DriveType {
    kDriveTypeUnknown = 0, // also: not a root
    kDriveTypeFixed = 1,
    kDriveTypeCDROM = 2,
    kDriveTypeRAM = 5,
    kDriveTypeRemovable = 6,
    kDriveTypeRemote = 7,
};

// `path` must be a drive root such as "C:\"; anything else reads kDriveTypeUnknown.
DriveType GetDriveTypeOfPath(const char* path);

} // namespace IO
} // namespace Yarro
