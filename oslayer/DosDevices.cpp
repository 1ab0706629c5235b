#include "oslayer/DosDevices.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/Utf.h"

#include <cctype>
#include <climits>
#include <cstdlib>

namespace oslayer {

DWORD QueryDosDeviceW(const std::u16string& deviceName, char16_t* targetPath, DWORD bufferLength)
{
    const bool driveName = deviceName.size() == 2 && deviceName[1] == u':' && deviceName[0] < 0x80 &&
                           std::isalpha(static_cast<unsigned char>(deviceName[0]));
    char resolved[PATH_MAX];
    if (!driveName || !::realpath(DriveFolder(static_cast<char>(deviceName[0])).c_str(), resolved)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    const std::u16string device = Utf8ToUtf16(resolved);
    const size_t stored = device.size() + 2; // its NUL and the NUL that ends the list
    if (!targetPath || bufferLength < stored) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    device.copy(targetPath, device.size());
    targetPath[device.size()] = u'\0';
    targetPath[device.size() + 1] = u'\0';
    return static_cast<DWORD>(stored);
}

} // namespace oslayer
