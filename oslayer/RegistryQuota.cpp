#include "oslayer/RegistryQuota.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/Registry.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oslayer {

namespace {

constexpr DWORD kUnlimited = 0xFFFFFFFFu;

} // namespace

DWORD RegistryQuotaAllowed()
{
    const int fd = ::open(RegistryQuotaPath().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return kUnlimited;
    char text[32] = {};
    struct stat st {};
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && TrustedMachineFileOwner(st.st_uid))
        n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return kUnlimited;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || value > kUnlimited)
        return kUnlimited;
    return static_cast<DWORD>(value);
}

std::string RegistryQuotaPath()
{
    return MachineRootPath("system/registry-quota");
}

bool GetSystemRegistryQuota(DWORD* allowed, DWORD* used)
{
    unsigned long long total = 0;
    if (const DWORD error = RegistryHivesDiskUse(total); error != ERROR_SUCCESS) {
        SetLastError(error);
        return false;
    }
    if (allowed)
        *allowed = RegistryQuotaAllowed();
    if (used)
        *used = total > kUnlimited ? kUnlimited : static_cast<DWORD>(total);
    return true;
}

} // namespace oslayer
