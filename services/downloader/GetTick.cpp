#include "services/downloader/GetTick.h"

#include "oslayer/PerformanceCounter.h"
#include "oslayer/TickCount64.h"
#include "services/log/Logger.h"

#include <atomic>

namespace Velmar {
namespace Downloader {

namespace {

std::atomic<qint64> gTestOffset_us {0};
std::atomic<bool> gFallbackReported {false};
std::atomic<bool> gFrozen {false};
std::atomic<qint64> gFrozenAt_us {0};

using TickCount64Function = oslayer::ULONGLONG (*)();
using TickCountFunction = quint32 (*)();

qint64 FallbackTick_us(bool frequencyQueryFailed)
{
    const oslayer::HMODULE kernel32 = oslayer::GetModuleHandleW(u"kernel32.dll");
    const auto tick64 = reinterpret_cast<TickCount64Function>(
        oslayer::GetProcAddress(kernel32, "GetTickCount64"));

    if (!gFallbackReported.exchange(true)) {
        LOG_WARNING << "GetTick_us(): Falling back to GetTickCount" << (tick64 ? "64" : "")
                    << " because "
                    << (frequencyQueryFailed ? "QueryPerformanceFrequency call failed" : "frequency is 0")
                    << ".";
    }
    if (tick64)
        return static_cast<qint64>(tick64()) * 1000;
    const auto tick32 =
        reinterpret_cast<TickCountFunction>(oslayer::GetProcAddress(kernel32, "GetTickCount"));
    return tick32 ? static_cast<qint64>(tick32()) * 1000 : 0;
}

qint64 RealTick_us()
{
    std::int64_t frequency = 0;
    const bool queried = oslayer::QueryPerformanceFrequency(&frequency);
    std::int64_t counter = 0;
    if (!queried || frequency == 0 || !oslayer::QueryPerformanceCounter(&counter))
        return FallbackTick_us(!(queried && frequency == 0));
    return static_cast<qint64>(static_cast<double>(counter) / static_cast<double>(frequency) * 1000000.0);
}

} // namespace

qint64 GetTick_us()
{
    const qint64 real = gFrozen.load() ? gFrozenAt_us.load() : RealTick_us();
    return real + gTestOffset_us.load(std::memory_order_relaxed);
}

qint64 GetTick()
{
    return GetTick_us() / 1000;
}

void AdvanceTickForTesting(qint64 microseconds)
{
    if (microseconds > 0)
        gTestOffset_us.fetch_add(microseconds, std::memory_order_relaxed);
}

void FreezeTickForTesting(bool frozen)
{
    if (frozen)
        gFrozenAt_us.store(RealTick_us());
    gFrozen.store(frozen);
}

void ResetTickFallbackForTesting()
{
    gFallbackReported.store(false);
}

} // namespace Downloader
} // namespace Velmar
