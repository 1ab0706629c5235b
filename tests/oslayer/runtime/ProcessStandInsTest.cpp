#include "oslayer/EnvironmentVariable.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/ModuleFileName.h"
#include "oslayer/ProcessMemory.h"
#include "oslayer/ProcessMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string uniqueName(const char* what)
{
    return std::string("VelmarTest") + what + std::to_string(getpid());
}

} // namespace

TEST(ProcessMutex, ExcludesThreadsOfTheProcess)
{
    const std::string name = uniqueName("Mutex");
    std::atomic<bool> inside {false};
    std::atomic<int> overlaps {0};
    std::atomic<int> failures {0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                oslayer::ProcessMutex mutex;
                if (!mutex.Create(name.c_str()) || mutex.Wait() != oslayer::WAIT_OBJECT_0) {
                    ++failures;
                    return;
                }
                if (inside.exchange(true))
                    ++overlaps;
                inside.store(false);
                // The last holder removes the name now and then; later ones must still exclude.
                if (i % 50 == 49)
                    mutex.RemoveName();
                mutex.Release();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(overlaps.load(), 0);

    oslayer::ProcessMutex last;
    ASSERT_TRUE(last.Create(name.c_str()));
    ASSERT_EQ(last.Wait(), oslayer::WAIT_OBJECT_0);
    last.RemoveName();
    EXPECT_TRUE(last.Release());
    EXPECT_FALSE(last.Release()) << "released twice";
    EXPECT_EQ(oslayer::GetLastError(), oslayer::ERROR_NOT_OWNER);

    oslayer::ProcessMutex badName;
    EXPECT_FALSE(badName.Create("../escape"));
}

TEST(ProcessMemory, ReadsOnlyMappedMemory)
{
    const long page = sysconf(_SC_PAGESIZE);
    char* pages = static_cast<char*>(mmap(nullptr, static_cast<size_t>(2 * page), PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    pages[page - 1] = 'x';
    munmap(pages + page, static_cast<size_t>(page));

    char out[2] = {};
    EXPECT_TRUE(oslayer::ReadProcessMemory(pages + page - 1, out, 1));
    EXPECT_EQ(out[0], 'x');
    EXPECT_FALSE(oslayer::ReadProcessMemory(pages + page - 1, out, 2)) << "runs into an unmapped page";
    EXPECT_FALSE(oslayer::ReadProcessMemory(reinterpret_cast<void*>(16), out, 1));
    munmap(pages, static_cast<size_t>(page));

    const unsigned char* token = oslayer::ProcessImageToken();
    EXPECT_EQ(token, oslayer::ProcessImageToken());
}

// Blocks below, at and above one large page: usable to their last byte, on a large-page boundary
// from one large page up, and released with std::free.
TEST(ProcessMemory, LargePageBlocksAreHeapBlocks)
{
    const std::size_t page = oslayer::GetLargePageMinimum();
    EXPECT_EQ(page & (page - 1), 0u) << "a power of two or none";
    const std::size_t large = page == 0 ? std::size_t {2} << 20 : page;
    for (const std::size_t size : {std::size_t {0}, std::size_t {4096}, large, 3 * large + 1}) {
        SCOPED_TRACE(size);
        auto* block = static_cast<unsigned char*>(oslayer::AllocateLargePageBlock(size));
        ASSERT_NE(block, nullptr);
        if (page != 0 && size >= page)
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % page, 0u);
        if (size > 0) {
            block[0] = 1;
            block[size - 1] = 2;
            EXPECT_EQ(block[0] + block[size - 1], 3);
        }
        std::free(block);
    }
}

namespace {

// The resident KiB of the mapping that starts at `start`, from /proc/self/smaps; -1 when not found.
long residentKiB(const void* start)
{
    std::FILE* smaps = std::fopen("/proc/self/smaps", "r");
    if (!smaps)
        return -1;
    char line[512];
    bool inside = false;
    long kib = -1;
    while (kib < 0 && std::fgets(line, sizeof line, smaps)) {
        unsigned long from = 0;
        unsigned long to = 0;
        if (std::sscanf(line, "%lx-%lx ", &from, &to) == 2 && std::strchr(line, '-') < std::strchr(line, ' '))
            inside = from == reinterpret_cast<std::uintptr_t>(start);
        else if (inside)
            std::sscanf(line, "Rss: %ld kB", &kib);
    }
    std::fclose(smaps);
    return kib;
}

} // namespace

TEST(VirtualUnlock, ReadPagesOfAFileViewLeaveTheProcessButKeepTheirBytes)
{
    const long page = ::sysconf(_SC_PAGESIZE);
    char path[] = "/tmp/velmar-view-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::unlink(path);
    const std::size_t size = 64 * static_cast<std::size_t>(page);
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(i * 131 + 7);
    ASSERT_EQ(::write(fd, bytes.data(), size), static_cast<ssize_t>(size));
    void* view = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(view, MAP_FAILED);
    const auto* data = static_cast<const unsigned char*>(view);
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; i += static_cast<std::size_t>(page))
        sum += data[i];
    EXPECT_EQ(residentKiB(view), static_cast<long>(size / 1024)) << sum;

    // Only whole pages go: the half pages at either end of the range stay.
    oslayer::VirtualUnlock(data + page / 2, size - static_cast<std::size_t>(page));
    EXPECT_EQ(residentKiB(view), 2 * page / 1024);
    oslayer::VirtualUnlock(data, 0);
    EXPECT_EQ(residentKiB(view), 2 * page / 1024);
    EXPECT_EQ(std::memcmp(data, bytes.data(), size), 0) << "read back from the file";
    ::munmap(view, size);
}

TEST(EnvironmentVariable, ReportsSizesTheWindowsWay)
{
    const std::string name = uniqueName("Variable");
    char buffer[8];
    EXPECT_EQ(oslayer::GetEnvironmentVariableA(name.c_str(), buffer, sizeof(buffer)), 0u);
    EXPECT_EQ(oslayer::GetLastError(), oslayer::ERROR_ENVVAR_NOT_FOUND);
    ASSERT_TRUE(oslayer::SetEnvironmentVariableA(name.c_str(), "abcdefgh"));
    EXPECT_EQ(oslayer::GetEnvironmentVariableA(name.c_str(), buffer, sizeof(buffer)), 9u) << "size with terminator";
    ASSERT_TRUE(oslayer::SetEnvironmentVariableA(name.c_str(), "abc"));
    EXPECT_EQ(oslayer::GetEnvironmentVariableA(name.c_str(), buffer, sizeof(buffer)), 3u);
    EXPECT_STREQ(buffer, "abc");
    ASSERT_TRUE(oslayer::SetEnvironmentVariableA(name.c_str(), nullptr));
    EXPECT_EQ(std::getenv(name.c_str()), nullptr);
}

TEST(ModuleFileName, CutsATooSmallBufferAndSaysSo)
{
    char expected[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", expected, sizeof(expected));
    ASSERT_GT(length, 4);
    char16_t buffer[PATH_MAX];
    EXPECT_EQ(oslayer::GetModuleFileNameW(nullptr, buffer, PATH_MAX), static_cast<oslayer::DWORD>(length));
    EXPECT_EQ(std::u16string(buffer), std::u16string(expected, expected + length));

    EXPECT_EQ(oslayer::GetModuleFileNameW(nullptr, buffer, 4), 4u);
    EXPECT_EQ(oslayer::GetLastError(), oslayer::ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(buffer), std::u16string(expected, expected + 3));

    int local = 0;
    EXPECT_EQ(oslayer::GetModuleFileNameW(&local, buffer, PATH_MAX), 0u);
}
