#include "helpers/MonotonicClock.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/PerformanceCounter.h"
#include "oslayer/Processes.h"
#include "oslayer/SystemVersion.h"
#include "oslayer/TickCount64.h"

#include <gtest/gtest.h>


using namespace oslayer;

TEST(LayerTick64, ReadsTheMonotonicClockAndIsFoundByName)
{
    // Between two readings of that clock, however long this thread is held in between.
    const auto monotonicMs = [] { return static_cast<ULONGLONG>(VelmarTest::monotonicMs()); };
    const ULONGLONG before = monotonicMs();
    const ULONGLONG tick = GetTickCount64();
    EXPECT_GE(tick, before);
    EXPECT_LE(tick, monotonicMs());

    const HMODULE kernel32 = GetModuleHandleW(u"KERNEL32.dll");
    ASSERT_NE(kernel32, nullptr);
    const auto found = reinterpret_cast<ULONGLONG (*)()>(GetProcAddress(kernel32, "GetTickCount64"));
    ASSERT_NE(found, nullptr);
    EXPECT_GE(found(), tick);
    EXPECT_NE(GetProcAddress(kernel32, "GetTickCount"), nullptr);

    EXPECT_EQ(GetProcAddress(kernel32, "GetTickCount128"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetModuleHandleW(u"user32.dll"), nullptr);
    EXPECT_EQ(GetProcAddress(nullptr, "GetTickCount64"), nullptr);
}

TEST(LayerTick64, Kernel32ExportsIsWow64ProcessUnlessTheHookTakesItAway)
{
    const HMODULE kernel32 = GetModuleHandleW(u"kernel32.dll");
    const auto found = reinterpret_cast<IsWow64ProcessFunction>(GetProcAddress(kernel32, "IsWow64Process"));
    ASSERT_NE(found, nullptr);
    bool viaExport = false;
    bool direct = false;
    ASSERT_TRUE(found(GetCurrentProcess(), viaExport));
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), direct));
    EXPECT_EQ(viaExport, direct);

    SetIsWow64ProcessExportedForTest(false);
    EXPECT_EQ(GetProcAddress(kernel32, "IsWow64Process"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    SetIsWow64ProcessExportedForTest(true);
    EXPECT_NE(GetProcAddress(kernel32, "IsWow64Process"), nullptr);
}

TEST(LayerPerformanceCounter, FrequencyCanBeMadeToFailOrBeZero)
{
    std::int64_t frequency = -1;
    SetPerformanceFrequencyForTesting(PerformanceFrequencyForTesting::Fails);
    EXPECT_FALSE(QueryPerformanceFrequency(&frequency));
    SetPerformanceFrequencyForTesting(PerformanceFrequencyForTesting::Zero);
    EXPECT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency, 0);
    SetPerformanceFrequencyForTesting(PerformanceFrequencyForTesting::Normal);
    EXPECT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency, 1000000000);
}
