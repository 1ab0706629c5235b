#include "support/stdc/ProcessPath.h"
#include "support/stdc/RandomGenerator.h"
#include "support/stdc/Stopwatch.h"
#include "support/stdc/Time.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>
#include <x86intrin.h>

using namespace Yarro::StdC;

namespace {

std::uint64_t clockNanoseconds(clockid_t clock)
{
    timespec now {};
    clock_gettime(clock, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

std::uint64_t wallClockNanoseconds()
{
    return clockNanoseconds(CLOCK_REALTIME);
}

// Sets TZ for the object's life.
class ScopedZone {
public:
    explicit ScopedZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ")) {
            m_old = old;
            m_hadOld = true;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedZone()
    {
        if (m_hadOld)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string m_old;
    bool m_hadOld = false;
};

} // namespace

TEST(Stopwatch, ReadsRightAfterStarting)
{
    const Stopwatch stopped(Stopwatch::kUnitsNanoseconds, false);
    EXPECT_FALSE(stopped.IsRunning());
    EXPECT_EQ(stopped.GetElapsedTime(), 0u);

    // Milliseconds round to the nearest: none when this thread runs on at once, and never more
    // than the time around the start and the reading when a loaded machine holds it in between.
    const std::uint64_t beforeStart = clockNanoseconds(CLOCK_MONOTONIC);
    const Stopwatch milliseconds(Stopwatch::kUnitsMilliseconds, true);
    const std::uint64_t read = milliseconds.GetElapsedTime();
    const std::uint64_t around = clockNanoseconds(CLOCK_MONOTONIC) - beforeStart;
    EXPECT_LE(read, (around + 500000) / 1000000) << around << " ns around";
    const Stopwatch cycles(Stopwatch::kUnitsCycles, true);
    EXPECT_GE(cycles.GetElapsedTime(), 1u);

    // Nanoseconds follow the monotonic clock.
    timespec before {};
    clock_gettime(CLOCK_MONOTONIC, &before);
    const Stopwatch nanoseconds(Stopwatch::kUnitsNanoseconds, true);
    std::uint64_t busy = 0;
    for (int i = 0; i < 200000; ++i)
        busy += static_cast<std::uint64_t>(i) * i;
    const std::uint64_t elapsed = nanoseconds.GetElapsedTime();
    timespec after {};
    clock_gettime(CLOCK_MONOTONIC, &after);
    const std::uint64_t outside = static_cast<std::uint64_t>((after.tv_sec - before.tv_sec) * 1000000000LL +
                                                             (after.tv_nsec - before.tv_nsec));
    EXPECT_LE(elapsed, outside + 1000) << busy;
    EXPECT_GT(elapsed, 0u);
}

TEST(Time, NanosecondsFollowTheWallClockAndNeverGoBack)
{
    // Read between two readings of the wall clock, so that a thread preempted in between cannot
    // make a correct value look far off.
    const std::uint64_t before = wallClockNanoseconds();
    const std::uint64_t first = GetTimeNanoseconds();
    const std::uint64_t after = wallClockNanoseconds();
    EXPECT_GE(first + 5000000u, before) << "more than 5 ms behind CLOCK_REALTIME";
    EXPECT_LE(first, after + 5000000u) << "more than 5 ms ahead of CLOCK_REALTIME";
    std::uint64_t previous = first;
    for (int i = 0; i < 100000; ++i) {
        const std::uint64_t now = GetTimeNanoseconds();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST(Time, ZoneOffsetAndNamesComeFromTheStandardZone)
{
    struct Case {
        const char* tz;
        std::int64_t offset;
        const char* standard;
        const char* daylight;
    };
    const Case cases[] = {
        {"UTC0", 0, "UTC", "UTC"},
        {"CET-1CEST", 3600, "CET", "CEST"},
        {"EST5EDT", -18000, "EST", "EDT"},
        {"IST-5:30", 19800, "IST", "IST"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        ScopedZone zone(c.tz);
        EXPECT_EQ(GetTimeZoneOffsetSeconds(), c.offset);
        char name[64];
        ASSERT_TRUE(GetTimeZoneName(name, sizeof(name), false));
        EXPECT_STREQ(name, c.standard);
        if (std::string(c.daylight) != c.standard) {
            ASSERT_TRUE(GetTimeZoneName(name, sizeof(name), true));
            EXPECT_STREQ(name, c.daylight);
        }
        EXPECT_FALSE(GetTimeZoneName(name, 3, false)) << "no room for the terminator";
    }
}

TEST(Time, CycleCounterBytesRepeatEveryEight)
{
    unsigned char bytes[20] = {};
    const std::uint64_t before = __rdtsc();
    FillBytesFromCycleCounter(bytes, sizeof(bytes));
    const std::uint64_t after = __rdtsc();
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes[i];
    EXPECT_GE(value, before);
    EXPECT_LE(value, after);
    for (std::size_t i = 8; i < sizeof(bytes); ++i)
        EXPECT_EQ(bytes[i], bytes[i % 8]);
}

TEST(RandomGenerator, SeedRules)
{
    RandomGenerator generator(0);
    EXPECT_EQ(generator.GetSeed(), 0xAAAAAAAAu);
    generator.SetSeed(12345);
    EXPECT_EQ(generator.GetSeed(), 12345u);
    const std::uint32_t low = static_cast<std::uint32_t>(__rdtsc());
    generator.SetSeed(RandomGenerator::kSeedFromCycleCounter);
    EXPECT_NE(generator.GetSeed(), RandomGenerator::kSeedFromCycleCounter);
    EXPECT_LT(static_cast<std::uint32_t>(generator.GetSeed() - low), 1000000000u) << "not the counter's low bits";
}

TEST(ProcessPath, PathAndDirectoryOfTheRunningProgram)
{
    char expected[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", expected, sizeof(expected) - 1);
    ASSERT_GT(length, 0);
    expected[length] = '\0';
    const std::string exe = expected;
    ASSERT_LT(exe.size(), kMaxPath) << "test binary path too long for a fixed path buffer";

    char path[kMaxPath];
    EXPECT_EQ(GetCurrentProcessPath(path, sizeof(path)), exe.size());
    EXPECT_EQ(path, exe);
    char16_t wide[kMaxPath];
    EXPECT_EQ(GetCurrentProcessPath(wide, kMaxPath), exe.size());
    EXPECT_EQ(std::u16string(wide), std::u16string(exe.begin(), exe.end()));

    const std::string folder = exe.substr(0, exe.rfind('/') + 1);
    EXPECT_EQ(GetCurrentProcessDirectory(path, sizeof(path)), folder.size());
    EXPECT_EQ(path, folder);
    EXPECT_EQ(GetCurrentProcessDirectory(wide, kMaxPath), folder.size());

    // Too small: empty and 0, never a cut path.
    for (std::size_t capacity : {exe.size(), std::size_t {1}}) {
        EXPECT_EQ(GetCurrentProcessPath(path, capacity), 0u);
        EXPECT_EQ(path[0], '\0');
        EXPECT_EQ(GetCurrentProcessPath(wide, capacity), 0u);
        EXPECT_EQ(wide[0], u'\0');
        EXPECT_EQ(GetCurrentProcessDirectory(path, capacity), 0u);
    }
}

TEST(ProcessPath, DirectoryCutKeepsTheLastSeparator)
{
    struct Case {
        std::string path;
        std::string folder;
    };
    const Case cases[] = {
        {"C:\\Prog\\app.exe", "C:\\Prog\\"}, {"/usr/bin/app", "/usr/bin/"}, {"a/b\\c", "a/b\\"},
        {"app.exe", ""},                     {"dir/", "dir/"},              {"", ""},
    };
    for (const auto& c : cases) {
        std::string narrow = c.path;
        EXPECT_EQ(CutAfterLastSeparator(&narrow[0]), c.folder.size()) << c.path;
        EXPECT_EQ(narrow.c_str(), c.folder);
        std::u16string wide(c.path.begin(), c.path.end());
        EXPECT_EQ(CutAfterLastSeparator(&wide[0]), c.folder.size()) << c.path;
        EXPECT_EQ(wide.c_str(), std::u16string(c.folder.begin(), c.folder.end()));
    }
}
