#include "oslayer/ErrorMapping.h"
#include "oslayer/WinCrypt.h"

#include <atomic>
#include <cerrno>
#include <sys/random.h>

namespace oslayer {

namespace {

constexpr HCRYPTPROV kDefaultProvider = 0x52534146; // any non-zero value: there is one provider
constexpr DWORD kNteBadFlags = 0x80090009;
std::atomic<int> gFailure { static_cast<int>(CryptProviderFailure::None) };

} // namespace

bool CryptAcquireContextW(HCRYPTPROV* provider, const wchar_t* container, const wchar_t*, DWORD type, DWORD flags)
{
    if (!provider || type != PROV_RSA_FULL || container) {
        SetLastError(kNteBadFlags);
        return false;
    }
    const auto failure = static_cast<CryptProviderFailure>(gFailure.load());
    if (failure == CryptProviderFailure::AcquireAlways
        || (failure == CryptProviderFailure::AcquireOnce && !(flags & CRYPT_NEWKEYSET))) {
        if (failure == CryptProviderFailure::AcquireOnce)
            gFailure.store(static_cast<int>(CryptProviderFailure::None));
        SetLastError(NTE_BAD_KEYSET);
        return false;
    }
    *provider = kDefaultProvider;
    return true;
}

bool CryptGenRandom(HCRYPTPROV provider, DWORD length, std::uint8_t* buffer)
{
    if (provider != kDefaultProvider || (!buffer && length)
        || static_cast<CryptProviderFailure>(gFailure.load()) == CryptProviderFailure::Generate) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    DWORD done = 0;
    while (done < length) {
        const ssize_t got = getrandom(buffer + done, length - done, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            SetLastErrorFromErrno();
            return false;
        }
        done += static_cast<DWORD>(got);
    }
    return true;
}

bool CryptReleaseContext(HCRYPTPROV provider, DWORD flags)
{
    if (provider != kDefaultProvider || flags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

void SetCryptProviderFailureForTesting(CryptProviderFailure failure)
{
    gFailure.store(static_cast<int>(failure));
}

} // namespace oslayer
