#include "support/io/DriveType.h"

#include "support/io/TextConversion.h"

#include "oslayer/Drives.h"

namespace Yarro {
namespace IO {

DriveType GetDriveTypeOfPath(const char* path)
{
    YarroSTL::string16 wide;
    if (!path || !Utf8ToUtf16String(path, wide))
        return kDriveTypeUnknown;
    switch (oslayer::GetDriveTypeW(std::u16string(wide.data(), wide.size()))) {
    case oslayer::DRIVE_REMOVABLE: return kDriveTypeRemovable;
    case oslayer::DRIVE_FIXED: return kDriveTypeFixed;
    case oslayer::DRIVE_REMOTE: return kDriveTypeRemote;
    case oslayer::DRIVE_CDROM: return kDriveTypeCDROM;
    case oslayer::DRIVE_RAMDISK: return kDriveTypeRAM;
    default: return kDriveTypeUnknown;
    }
}

} // namespace IO
} // namespace Yarro
