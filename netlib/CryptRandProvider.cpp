#include "netlib/CryptRand.h"

#include "netlib/WexoLib.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/WinCrypt.h"

#include <mutex>

namespace {

// The entropy record: first tick, sum of ticks, call count, and the stirring frame's address
// (which varies with the thread and the address-space layout).
struct EntropyRecord {
    std::uint32_t firstTick = 0;
    std::uint32_t tickSum = 0;
    std::uint32_t calls = 0;
    std::uint32_t frameSum = 0;
};

std::mutex gMutex;
oslayer::HCRYPTPROV gProvider = 0;
EntropyRecord gEntropy;

// Under gMutex.
bool openProvider()
{
    if (gProvider)
        return true;
    oslayer::HCRYPTPROV provider = 0;
    if (oslayer::CryptAcquireContextW(&provider, nullptr, nullptr, oslayer::PROV_RSA_FULL, 0)
        || (oslayer::GetLastError() == oslayer::NTE_BAD_KEYSET
            && oslayer::CryptAcquireContextW(&provider, nullptr, nullptr, oslayer::PROV_RSA_FULL,
                                             oslayer::CRYPT_NEWKEYSET))) {
        gProvider = provider;
        return true;
    }
    return false;
}

} // namespace

void CryptRandInit()
{
    CryptRandStir();
    std::lock_guard<std::mutex> lock(gMutex);
    openProvider();
}

void CryptRandShutdown()
{
    std::lock_guard<std::mutex> lock(gMutex);
    if (gProvider)
        oslayer::CryptReleaseContext(gProvider, 0);
    gProvider = 0;
}

void CryptRandStir()
{
    const std::uint32_t tick = WexoLibTick();
    int frame = 0;
    std::lock_guard<std::mutex> lock(gMutex);
    if (gEntropy.firstTick == 0)
        gEntropy.firstTick = tick;
    gEntropy.tickSum += tick;
    gEntropy.calls += 1;
    gEntropy.frameSum += static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&frame));
}

std::int32_t CryptRandGenerate(std::uint8_t* buffer, std::int32_t length)
{
    std::lock_guard<std::mutex> lock(gMutex);
    if (!openProvider())
        return 0;
    return oslayer::CryptGenRandom(gProvider, static_cast<oslayer::DWORD>(length), buffer) ? 1 : 0;
}
