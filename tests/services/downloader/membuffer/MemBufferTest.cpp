#include "DownloaderTestSupport.h"

#include "oslayer/PerformanceCounter.h"
#include "services/downloader/GetTick.h"
#include "services/downloader/LogHelpers.h"
#include "services/downloader/MemBuffer.h"
#include "services/downloader/NetUtil.h"
#include "services/downloader/RangeBufferPool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

using namespace Velmar::Downloader;
using Velmar::Services::LogWarning;

namespace {

void fill(MemBuffer& buffer, const std::vector<unsigned char>& bytes)
{
    buffer.DeepCopy(bytes.data(), static_cast<unsigned>(bytes.size()));
}

} // namespace

TEST(MemBuffer, TypedReadsFollowTheByteOrderAndNeverPassTheEnd)
{
    MemBuffer buffer;
    fill(buffer, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x01, 0x02, 0x03});
    EXPECT_EQ(buffer.getULong(), 0x12345678u);
    EXPECT_EQ(buffer.getULong(), 0x9ABCDEF0u);
    EXPECT_EQ(buffer.getULong(), 0u) << "three bytes left";
    EXPECT_EQ(buffer.Tell(), 8u);
    EXPECT_EQ(buffer.getUShort(), 0x0102);
    EXPECT_EQ(buffer.getUChar(), 0x03);
    EXPECT_TRUE(buffer.Eof());
    EXPECT_EQ(buffer.getUChar(), 0);
    EXPECT_EQ(buffer.GetReadPtr(), nullptr);

    buffer.Rewind();
    buffer.SetByteOrder(MemBuffer::LittleEndian);
    EXPECT_EQ(buffer.getULong(), 0x78563412u);
    EXPECT_EQ(buffer.getUShort(), 0xBC9A);
    buffer.Rewind();
    EXPECT_EQ(static_cast<quint64>(buffer.getInt64()), 0xF0DEBC9A78563412ull);
    buffer.SetByteOrder(7); // anything but 1 reads big-endian
    buffer.Rewind();
    EXPECT_EQ(static_cast<quint64>(buffer.getInt64()), 0x123456789ABCDEF0ull);

    unsigned char out[4] = {};
    EXPECT_FALSE(buffer.Read(out, 4));
    EXPECT_EQ(buffer.Tell(), 8u);
    EXPECT_TRUE(buffer.Read(out, 0));
    EXPECT_TRUE(buffer.Read(out, 3));
    EXPECT_EQ(std::memcmp(out, "\x01\x02\x03", 3), 0);

    MemBuffer empty;
    EXPECT_EQ(empty.getULong(), 0u);
    EXPECT_TRUE(empty.IsEmpty() && empty.Eof());
    EXPECT_EQ(empty.Remaining(), 0u);
    EXPECT_FALSE(empty.Rewind());
}

TEST(MemBuffer, ReadStringTerminatedAndCounted)
{
    MemBuffer buffer;
    fill(buffer, {'a', 'b', 0, 'c', 0xC3, 0xA9});
    EXPECT_EQ(buffer.ReadString(-1, 0), QStringLiteral("ab"));
    EXPECT_EQ(buffer.Tell(), 3u);
    EXPECT_EQ(buffer.ReadString(-1, 0), QString()) << "no NUL after the cursor";
    EXPECT_EQ(buffer.Tell(), 3u);
    EXPECT_EQ(buffer.ReadString(4, 65001), QString()) << "only three bytes left";
    EXPECT_EQ(buffer.ReadString(0, 65001), QString());
    EXPECT_EQ(buffer.Tell(), 3u);
    EXPECT_EQ(buffer.ReadString(3, 65001), QStringLiteral("c\u00e9"));
    EXPECT_TRUE(buffer.Eof());

    fill(buffer, {0, 'x'});
    EXPECT_EQ(buffer.ReadString(-1, 1), QString());
    EXPECT_EQ(buffer.Tell(), 1u) << "a NUL at the cursor is passed";

    // A terminated string holds at most 32768 bytes.
    std::vector<unsigned char> longest(32768, 'x');
    longest.push_back(0);
    fill(buffer, longest);
    EXPECT_EQ(buffer.ReadString(-1, 0).size(), 32768);
    longest.insert(longest.begin(), 'y');
    fill(buffer, longest);
    EXPECT_EQ(buffer.ReadString(-1, 0), QString());
    EXPECT_EQ(buffer.Tell(), 0u);
}

TEST(MemBuffer, SeekModesAndBounds)
{
    MemBuffer buffer;
    fill(buffer, {1, 2, 3, 4});
    struct Case {
        int offset;
        unsigned mode;
        bool ok;
        unsigned cursor;
    };
    const Case cases[] = {
        {0, 2, true, 4}, {1, 2, false, 4}, {-4, 2, true, 0}, {-5, 2, false, 0}, {2, 0, true, 2},
        {1, 1, true, 3}, {-4, 1, false, 3}, {5, 0, false, 3}, {0, 3, false, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(buffer.Seek(c.offset, c.mode), c.ok) << c.offset << "," << c.mode;
        EXPECT_EQ(buffer.Tell(), c.cursor) << c.offset << "," << c.mode;
    }
    buffer.Seek(0, 2);
    EXPECT_TRUE(buffer.Eof());
    EXPECT_FALSE(MemBuffer().Seek(0, 0));
}

TEST(MemBuffer, ResizeKeepsTheUnreadBytesAndOwnership)
{
    MemBuffer buffer;
    fill(buffer, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    buffer.Seek(3, 0);
    ASSERT_TRUE(buffer.Resize(4));
    EXPECT_EQ(buffer.TotalSize(), 4u);
    EXPECT_EQ(buffer.Tell(), 0u);
    EXPECT_EQ(std::memcmp(buffer.GetBufferPtr(), "\x03\x04\x05\x06", 4), 0);
    EXPECT_TRUE(buffer.Resize(4));
    EXPECT_TRUE(buffer.Resize(0));
    EXPECT_TRUE(buffer.IsEmpty());

    // Foreign bytes are never freed by the buffer, also not when it grows away from them; ASan
    // reports a free of the stack array or a leak of the buffer's own block.
    unsigned char foreign[6] = {9, 8, 7, 6, 5, 4};
    {
        MemBuffer wrapped(foreign, sizeof foreign, false);
        EXPECT_FALSE(wrapped.IsOwner());
        wrapped.Seek(4, 0);
        ASSERT_TRUE(wrapped.Resize(8));
        EXPECT_TRUE(wrapped.IsOwner());
        EXPECT_EQ(wrapped.GetBufferPtr()[0], 5);
        EXPECT_EQ(wrapped.GetBufferPtr()[1], 4);
        wrapped.Assign(foreign, sizeof foreign, false);
        EXPECT_EQ(wrapped.GetBufferPtr(), foreign);
    }
    EXPECT_EQ(foreign[0], 9);
}

TEST(MemBuffer, OwnershipMovesWithAssignAndRelease)
{
    MemBuffer first(16);
    EXPECT_TRUE(first.IsOwner());
    EXPECT_TRUE(first.SetAt(15, 0xAB));
    EXPECT_FALSE(first.SetAt(16, 0));
    unsigned char* const bytes = first.GetBufferPtr();

    MemBuffer second;
    second.SetByteOrder(MemBuffer::LittleEndian);
    second.Assign(first);
    EXPECT_TRUE(first.IsEmpty());
    EXPECT_FALSE(first.IsOwner());
    EXPECT_EQ(second.GetBufferPtr(), bytes);
    EXPECT_TRUE(second.IsOwner());
    EXPECT_TRUE(second.IsLittleEndian());

    EXPECT_TRUE(second.Create(16)) << "same size keeps the block";
    EXPECT_EQ(second.GetBufferPtr(), bytes);
    unsigned char* released = second.Release();
    EXPECT_EQ(released, bytes);
    EXPECT_TRUE(second.IsEmpty());
    std::free(released);

    second.Destroy();
    EXPECT_TRUE(second.IsLittleEndian()) << "the byte order outlives the bytes";
}

// A range buffer goes back to the pool when its chunk is consumed and serves a later range of a
// size it fits well; its real size travels with it, bytes it does not own never enter the pool.
TEST(RangeBufferPool, BlocksComeBackForRangesTheyFit)
{
    RangeBufferPool pool(3);
    MemBuffer range;
    ASSERT_TRUE(pool.take(range, 1000));
    unsigned char* const block = range.GetBufferPtr();
    MemBuffer chunk;
    chunk.Assign(range); // the worker hands its bytes to a request's slot
    EXPECT_EQ(chunk.Capacity(), 1000u);
    pool.giveBack(chunk);
    EXPECT_TRUE(chunk.IsEmpty());
    EXPECT_EQ(pool.keptCount(), 1);

    struct Case {
        unsigned size;
        bool reused;
    };
    const Case cases[] = {{1001, false}, {499, false}, {500, true}, {1000, true}};
    for (const Case& c : cases) {
        ASSERT_TRUE(pool.take(range, c.size));
        EXPECT_EQ(range.TotalSize(), c.size);
        EXPECT_EQ(range.GetBufferPtr() == block, c.reused) << c.size;
        EXPECT_EQ(range.Capacity(), c.reused ? 1000u : c.size) << c.size;
        range.SetAt(c.size - 1, 0x5A); // the whole size is the caller's
        pool.giveBack(range);
    }
    EXPECT_EQ(pool.keptCount(), 3);
    ASSERT_TRUE(pool.take(range, 2000));
    pool.giveBack(range);
    EXPECT_EQ(pool.keptCount(), 3);
    // The smallest block (499) went, not the one kept longest (1001): a range of 1001 still finds
    // its own block rather than the 2000 one.
    ASSERT_TRUE(pool.take(range, 1001));
    EXPECT_EQ(range.Capacity(), 1001u);
    pool.giveBack(range);

    // An owner that takes the bytes for itself leaves nothing to give back.
    ASSERT_TRUE(pool.take(range, 600));
    std::free(range.Release());
    pool.giveBack(range);
    unsigned char foreign[8] = {};
    MemBuffer wrapped(foreign, sizeof foreign, false);
    pool.giveBack(wrapped);
    EXPECT_EQ(pool.keptCount(), 2);
    EXPECT_TRUE(wrapped.IsEmpty());

    // A large block is made to the next power of two and serves the larger ranges that follow a
    // growing speed, and any large range smaller than it; below the rounding a range that fits
    // none gets its exact size.
    RangeBufferPool large(2);
    const unsigned mib = RangeBufferPool::kRoundFrom;
    ASSERT_TRUE(large.take(range, 5 * mib));
    EXPECT_EQ(range.TotalSize(), 5 * mib);
    EXPECT_EQ(range.Capacity(), 8 * mib);
    unsigned char* const eight = range.GetBufferPtr();
    range.SetAt(5 * mib - 1, 0x5A);
    large.giveBack(range);
    ASSERT_TRUE(large.take(range, 7 * mib + 1));
    EXPECT_EQ(range.GetBufferPtr(), eight);
    EXPECT_EQ(range.TotalSize(), 7 * mib + 1);
    range.SetAt(7 * mib, 0x5A);
    large.giveBack(range);
    ASSERT_TRUE(large.take(range, mib - 1));
    EXPECT_EQ(range.Capacity(), mib - 1);
    large.giveBack(range);
    ASSERT_TRUE(large.take(range, mib)); // a large range takes the 8 MiB block over a new one
    EXPECT_EQ(range.GetBufferPtr(), eight);
    large.giveBack(range);
}

TEST(DownloaderClock, MillisecondsFollowMicrosecondsAndTheTestClock)
{
    // Beyond the advance, the clock counts what really passed, however long a loaded machine
    // holds this thread in between: the steady clock around the readings bounds it.
    const auto start = std::chrono::steady_clock::now();
    const auto passedUs = [&start] {
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count() + 1;
    };
    const qint64 before = GetTick_us();
    AdvanceTickForTesting(5000000);
    const qint64 after = GetTick_us();
    EXPECT_GE(after - before, 5000000);
    EXPECT_LE(after - before, 5000000 + passedUs());
    const qint64 ms = GetTick();
    EXPECT_GE(ms, after / 1000);
    EXPECT_LE(ms - after / 1000, passedUs() / 1000 + 1);
}

TEST(DownloaderClock, FallsBackToTheTickCountWithOneWarning)
{
    struct Case {
        oslayer::PerformanceFrequencyForTesting mode;
        const char* warning;
    };
    const Case cases[] = {
        {oslayer::PerformanceFrequencyForTesting::Fails,
         "GetTick_us(): Falling back to GetTickCount64 because QueryPerformanceFrequency call failed."},
        {oslayer::PerformanceFrequencyForTesting::Zero,
         "GetTick_us(): Falling back to GetTickCount64 because frequency is 0."},
    };
    for (const Case& c : cases) {
        DownloaderTest::LogRecorder log;
        ResetTickFallbackForTesting();
        oslayer::SetPerformanceFrequencyForTesting(c.mode);
        const qint64 first = GetTick_us();
        const qint64 second = GetTick_us();
        oslayer::SetPerformanceFrequencyForTesting(oslayer::PerformanceFrequencyForTesting::Normal);
        EXPECT_GE(second, first);
        EXPECT_EQ(first % 1000, 0) << "a millisecond tick times 1000";
        EXPECT_EQ(log.messages(LogWarning), QStringList {QString::fromLatin1(c.warning)});
    }
}

TEST(LogSafeDownloadUrl, TokenValuesAreCutAndMovedToTheEnd)
{
    struct Case {
        const char* url;
        const char* logged;
    };
    const Case cases[] = {
        {"https://cdn.example.com/a.zip?token=0123456789abcdef&x=1",
         "https://cdn.example.com/a.zip?x=1&token=01234...bcdef"},
        {"https://cdn.example.com/a.zip?token=0123456789abcdef&sauth=ABCDEFGHIJKLMNOP&x=1",
         "https://cdn.example.com/a.zip?x=1&sauth=ABCDE...LMNOP&token=01234...bcdef"},
        {"https://cdn.example.com/a.zip?x=1&y=2", "https://cdn.example.com/a.zip?x=1&y=2"},
        {"https://cdn.example.com/a.zip", "https://cdn.example.com/a.zip"},
        // Short values would show whole around the dots.
        {"https://cdn.example.com/a.zip?token=0123456789&x=1", "https://cdn.example.com/a.zip?x=1&token=..."},
        {"https://cdn.example.com/a.zip?token=&x=1", "https://cdn.example.com/a.zip?token=&x=1"},
        // Every item of the name is cut, not only the first.
        {"https://cdn.example.com/a.zip?token=0123456789abcdef&token=fedcba9876543210",
         "https://cdn.example.com/a.zip?token=01234...bcdef&token=fedcb...43210"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LogHelpers::logSafeDownloadUrl(QUrl(QString::fromLatin1(c.url))), QString::fromLatin1(c.logged))
            << c.url;
}

TEST(IpFromUrl, AnswersFromTheLookup)
{
    DownloaderTest::ScopedHostTable hosts;
    hosts.add(QStringLiteral("cdn.example.com"),
              {QHostAddress(QStringLiteral("127.0.0.7")), QHostAddress(QStringLiteral("127.0.0.8"))});
    hosts.add(QStringLiteral("empty.example.com"), {});
    hosts.addError(QStringLiteral("broken.example.com"), QHostInfo::UnknownError);
    struct Case {
        const char* url;
        const char* answer;
    };
    const Case cases[] = {
        {"https://cdn.example.com/a.zip", "127.0.0.7"},
        {"https://nowhere.example.com/a.zip", "HostNotFound"},
        {"https://broken.example.com/a.zip", "UnknownError"},
        {"https://empty.example.com/a.zip", ""},
        {"file://nowhere.example.com/c/a.zip", "FileOverride"},
        {"FILE:///c/a.zip", "FileOverride"},
        {"file://cdn.example.com/c/a.zip", "127.0.0.7"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Velmar::Util::NetUtil::ipFromUrl(QString::fromLatin1(c.url)), QString::fromLatin1(c.answer))
            << c.url;
    EXPECT_EQ(hosts.calls(), 7);
}
