#include "support/io/FileStream.h"
#include "support/io/MemoryStream.h"
#include "support/io/StreamBuffer.h"
#include "support/io/StreamFunctions.h"
#include "Utf16Text.h"

#include "oslayer/Utf.h"
#include "oslayer/WinError.h"
#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace Yarro::IO;

namespace {

using IoTest::u16;

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A memory stream that counts the calls that reach it, to show what a stream buffer passes on.
class CountingStream : public MemoryStream {
public:
    CountingStream() { SetGrowth(true); }
    std::uint64_t Read(void* buffer, std::uint64_t size) override
    {
        ++reads;
        readBytes += size;
        return MemoryStream::Read(buffer, size);
    }
    bool Write(const void* buffer, std::uint64_t size) override
    {
        ++writes;
        return MemoryStream::Write(buffer, size);
    }
    int reads = 0;
    int writes = 0;
    std::uint64_t readBytes = 0;
};

// A heap stream with one reference held by the test, as a holder would take it.
template <class Stream, class... Args>
Stream* newHeld(Args&&... args)
{
    auto* stream = new Stream(std::forward<Args>(args)...);
    stream->AddRef();
    return stream;
}

} // namespace

TEST(FileStream, OpenPositionsAndStates)
{
    const std::string dir = VelmarTest::makeTempDir();
    const std::string path = dir + "/data.bin";
    FileStream missing(u16(dir + "/none").c_str());
    EXPECT_FALSE(missing.Open(IStream::kAccessFlagRead, FileStream::kCDOpenExisting));
    EXPECT_EQ(missing.GetState(), 2);
    EXPECT_EQ(missing.GetAccessFlags(), 0);

    FileStream file(path.c_str());
    EXPECT_EQ(file.GetState(), IStream::kStateNotOpen);
    EXPECT_FALSE(file.Open(0));
    ASSERT_TRUE(file.Open(IStream::kAccessFlagReadWrite, FileStream::kCDCreateAlways));
    EXPECT_EQ(file.GetState(), 0);
    // A second Open keeps the first handle and its access.
    EXPECT_TRUE(file.Open(IStream::kAccessFlagRead, FileStream::kCDOpenExisting));
    EXPECT_EQ(file.GetAccessFlags(), IStream::kAccessFlagReadWrite);
    const std::vector<char> hundred(100, 'h');
    ASSERT_TRUE(file.Write(hundred.data(), hundred.size()));
    EXPECT_EQ(file.GetPosition(IStream::kPositionTypeEnd), 0);
    EXPECT_TRUE(file.SetPosition(0));
    EXPECT_EQ(file.GetPosition(IStream::kPositionTypeEnd), -100);
    EXPECT_EQ(file.GetPosition(IStream::kPositionTypeCurrent), 0);
    EXPECT_EQ(file.GetAvailable(), 100u);
    EXPECT_FALSE(file.SetPosition(-1, IStream::kPositionTypeBegin));
    EXPECT_EQ(file.GetState(), static_cast<int>(oslayer::ERROR_NEGATIVE_SEEK));
    EXPECT_TRUE(file.SetPosition(10));
    EXPECT_TRUE(file.SetSize(40));
    EXPECT_EQ(file.GetSize(), 40u);
    EXPECT_EQ(file.GetPosition(), 10);
    char buffer[64];
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 30u);
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(file.GetState(), IStream::kStateNotOpen);
    EXPECT_EQ(file.Read(buffer, 1), IStream::kSizeTypeError);
    // Closing keeps the path.
    char16_t stored[260];
    EXPECT_EQ(file.GetPath(stored, 260), u16(path).size());
    EXPECT_TRUE(file.Open());
    EXPECT_EQ(file.GetSize(), 40u);
    EXPECT_FALSE(file.SetPath(u"elsewhere")) << "no new path while open";
    file.Close();
    EXPECT_FALSE(file.SetPath(std::u16string(300, u'p').c_str())) << "a path that does not fit is refused";
    wchar_t wide[260];
    EXPECT_EQ(file.GetPath(wide, 260), path.size());
    EXPECT_EQ(std::wstring(wide), std::wstring(path.begin(), path.end()));
}

// Success means every byte reached the file: a write the file-size limit cuts short fails with
// the system error in the state.
TEST(FileStream, ShortWriteIsAFailure)
{
    const std::string path = VelmarTest::makeTempDir() + "/limited.bin";
    // The limit stays with the child that sets it.
    const int result = VelmarTest::runInChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit {1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        FileStream file(path.c_str());
        if (!file.Open(IStream::kAccessFlagWrite, FileStream::kCDCreateAlways))
            return 10;
        const std::vector<char> data(5000, 'w');
        const bool written = file.Write(data.data(), data.size());
        return written ? 11 : file.GetState() == static_cast<int>(oslayer::ERROR_DISK_FULL) ? 0 : 12;
    });
    ASSERT_NE(result, -1) << "the child did not exit normally";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(readAll(path).size(), 1000u);
}

TEST(StreamBuffer, BufferSizes)
{
    struct Row {
        std::uint64_t requested;
        std::uint64_t size;
    };
    const Row rows[] = {{7, 16},  {5000000, 4000000}, {StreamBuffer::kBufferSizeDefault, 2048},
                        {33, 32}, {0, 0},             {1, 0}};
    for (const Row& row : rows) {
        StreamBuffer buffer(row.requested, row.requested);
        EXPECT_EQ(buffer.GetReadBufferSize(), row.size) << row.requested;
        EXPECT_EQ(buffer.GetWriteBufferSize(), row.size) << row.requested;
    }
    StreamBuffer buffer(64, 64);
    buffer.SetBufferSizes(StreamBuffer::kBufferSizeUseCurrent, 128);
    EXPECT_EQ(buffer.GetReadBufferSize(), 64u);
    EXPECT_EQ(buffer.GetWriteBufferSize(), 128u);
    buffer.SetBufferSizes(0, 0); // an existing buffer stays
    EXPECT_EQ(buffer.GetReadBufferSize(), 64u);
}

TEST(StreamBuffer, WithoutBuffersEveryCallPassesThrough)
{
    CountingStream* child = newHeld<CountingStream>();
    {
        StreamBuffer buffer(StreamBuffer::kBufferSizeUseCurrent, StreamBuffer::kBufferSizeUseCurrent, child);
        EXPECT_EQ(buffer.GetReadBufferSize(), 0u);
        EXPECT_TRUE(buffer.Write("abc", 3));
        EXPECT_TRUE(buffer.Write("def", 3));
        EXPECT_EQ(child->writes, 2);
        EXPECT_TRUE(buffer.SetPosition(0));
        char out[6];
        EXPECT_EQ(buffer.Read(out, 2), 2u);
        EXPECT_EQ(buffer.Read(out, 4), 4u);
        EXPECT_EQ(child->reads, 2);
    }
    EXPECT_EQ(child->Release(), 0);
}

TEST(StreamBuffer, LargeReadsBypassAndSmallReadsFillOnce)
{
    CountingStream* child = newHeld<CountingStream>();
    std::vector<char> data(20000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    child->Write(data.data(), data.size());
    child->SetPosition(0);
    child->reads = 0;
    StreamBuffer* buffer = newHeld<StreamBuffer>(2048, 2048, child);
    std::vector<char> out(10000);
    EXPECT_EQ(buffer->Read(out.data(), out.size()), 10000u);
    EXPECT_EQ(child->reads, 1);
    EXPECT_EQ(child->readBytes, 10000u) << "read straight into the caller's buffer";
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));

    EXPECT_EQ(buffer->Read(out.data(), 100), 100u);
    EXPECT_EQ(child->reads, 2);
    EXPECT_EQ(child->readBytes, 10000u + 2048u) << "one fill of the whole buffer";
    for (int i = 0; i < 19; ++i)
        EXPECT_EQ(buffer->Read(out.data() + 100 + i * 100, 100), 100u);
    EXPECT_EQ(child->reads, 2) << "reads inside the filled range stay in the buffer";
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 2000, data.begin() + 10000));
    // A seek inside held data moves no child position; reading on continues correctly.
    EXPECT_TRUE(buffer->SetPosition(10010));
    char one = 0;
    EXPECT_EQ(buffer->Read(&one, 1), 1u);
    EXPECT_EQ(one, data[10010]);
    EXPECT_EQ(child->reads, 2);
    EXPECT_EQ(buffer->GetPosition(), 10011);
    buffer->Release();
    EXPECT_EQ(child->Release(), 0);
}

TEST(StreamBuffer, WritesAreHeldUntilFullOrAReadOrSeek)
{
    CountingStream* child = newHeld<CountingStream>();
    StreamBuffer* buffer = newHeld<StreamBuffer>(32, 32, child);
    EXPECT_TRUE(buffer->Write("xyz", 3));
    EXPECT_EQ(child->writes, 0);
    EXPECT_EQ(buffer->GetSize(), 3u) << "the size counts held bytes";
    EXPECT_TRUE(buffer->SetPosition(-3, IStream::kPositionTypeCurrent));
    EXPECT_EQ(child->writes, 1);
    char out[3];
    EXPECT_EQ(buffer->Read(out, 3), 3u);
    EXPECT_EQ(std::string(out, 3), "xyz");

    // Consecutive writes stay together in the child, whatever the buffer boundaries.
    std::string expected = "xyz";
    for (int i = 0; i < 20; ++i) {
        const std::string piece = "piece" + std::to_string(i) + ";";
        EXPECT_TRUE(buffer->Write(piece.data(), piece.size()));
        expected += piece;
    }
    EXPECT_TRUE(buffer->Flush());
    std::string stored(child->GetSize(), '\0');
    child->SetPosition(0);
    child->MemoryStream::Read(&stored[0], stored.size());
    EXPECT_EQ(stored, expected);
    EXPECT_LT(child->writes, 20);
    buffer->Release();
    EXPECT_EQ(child->Release(), 0);
}

TEST(StreamBuffer, IntegersThroughAFileRoundTrip)
{
    const std::string path = VelmarTest::makeTempDir() + "/ints.bin";
    auto* file = newHeld<FileStream>(path.c_str());
    ASSERT_TRUE(file->Open(IStream::kAccessFlagReadWrite, FileStream::kCDCreateAlways));
    {
        StreamBuffer buffer(64, 64, file);
        for (std::uint32_t i = 0; i < 1000; ++i) {
            EXPECT_TRUE(WriteUint32(&buffer, i, kEndianLittle));
            EXPECT_TRUE(WriteUint64(&buffer, std::uint64_t(i) << 40, kEndianBig));
        }
        EXPECT_TRUE(buffer.SetPosition(0));
        for (std::uint32_t i = 0; i < 1000; ++i) {
            std::uint32_t a = 0;
            std::uint64_t b = 0;
            ASSERT_TRUE(ReadUint32(&buffer, a, kEndianLittle));
            ASSERT_TRUE(ReadUint64(&buffer, b, kEndianBig));
            ASSERT_EQ(a, i);
            ASSERT_EQ(b, std::uint64_t(i) << 40);
        }
        std::uint32_t past = 0;
        EXPECT_FALSE(ReadUint32(&buffer, past, kEndianLittle));
    }
    EXPECT_EQ(file->GetSize(), 12000u);
    EXPECT_EQ(file->Release(), 0);
}

TEST(StreamFunctions, IntegersLinesAndCopies)
{
    MemoryStream memory;
    unsigned char bytes[] = {1, 0, 0, 0, 0x12, 0x34};
    ASSERT_TRUE(memory.SetData(bytes, sizeof bytes, true, false));
    std::uint32_t value = 0;
    EXPECT_TRUE(ReadUint32(&memory, value, kEndianLittle));
    EXPECT_EQ(value, 1u);
    memory.SetPosition(0);
    EXPECT_TRUE(ReadUint32(&memory, value, kEndianBig));
    EXPECT_EQ(value, 16777216u);
    std::uint16_t half = 0;
    EXPECT_TRUE(ReadUint16(&memory, half, 5));
    EXPECT_EQ(half, 0x1234);
    EXPECT_FALSE(ReadUint16(&memory, half, kEndianLittle));

    char text[] = "ab\r\ncd";
    MemoryStream lines;
    lines.SetData(text, 6, true, false);
    char line[8];
    EXPECT_EQ(ReadLine(&lines, nullptr, 0), 2u);
    EXPECT_EQ(lines.GetPosition(), 0) << "measuring leaves the position";
    EXPECT_EQ(ReadLine(&lines, line, sizeof line), 2u);
    EXPECT_STREQ(line, "ab");
    EXPECT_EQ(ReadLine(&lines, line, 2), 2u) << "the full length even when the buffer cuts the line";
    EXPECT_STREQ(line, "c");
    EXPECT_EQ(ReadLine(&lines, line, sizeof line), IStream::kSizeTypeDone);

    char mixed[] = "x\r\ry\n\nz";
    MemoryStream ends;
    ends.SetData(mixed, 7, true, false);
    std::vector<std::uint64_t> lengths;
    for (std::uint64_t n; (n = ReadLine(&ends, line, sizeof line)) != IStream::kSizeTypeDone;)
        lengths.push_back(n);
    EXPECT_EQ(lengths, (std::vector<std::uint64_t> {1, 0, 1, 0, 1}));

    std::vector<char> source(5000, 's');
    MemoryStream from;
    from.SetData(source.data(), source.size(), false, true);
    from.SetPosition(100);
    MemoryStream to;
    to.SetGrowth(true);
    EXPECT_EQ(CopyStream(&from, &to, 10000), 4900u);
    EXPECT_EQ(to.GetSize(), 4900u);
    MemoryStream small;
    std::vector<char> room(10);
    small.SetData(room.data(), room.size(), true, false);
    from.SetPosition(0);
    EXPECT_EQ(CopyStream(&from, &small, 100), IStream::kSizeTypeError);
}

TEST(MemoryStream, GrowthAndItsAbsence)
{
    MemoryStream fixed;
    char block[8] = {};
    fixed.SetData(block, sizeof block, true, false);
    EXPECT_TRUE(fixed.SetSize(8));
    EXPECT_FALSE(fixed.SetSize(4)) << "size changes need growth";
    fixed.SetPosition(6);
    EXPECT_FALSE(fixed.Write("12345", 5));
    EXPECT_EQ(std::string(block + 6, 2), "12") << "only the bytes inside the size are stored";
    EXPECT_EQ(fixed.GetPosition(), 8);
    EXPECT_FALSE(fixed.SetPosition(20));
    EXPECT_EQ(fixed.GetPosition(), 8);

    MemoryStream growing;
    growing.SetGrowth(true);
    EXPECT_TRUE(growing.Write("abcd", 4));
    EXPECT_EQ(growing.GetCapacity(), 4u);
    EXPECT_TRUE(growing.Write("e", 1));
    EXPECT_EQ(growing.GetCapacity(), 6u) << "4 x 1.5";
    EXPECT_TRUE(growing.Write("fghijklmnop", 11));
    EXPECT_EQ(growing.GetCapacity(), 16u) << "what is needed when more than the factor gives";
    EXPECT_EQ(growing.GetSize(), 16u);
    EXPECT_TRUE(growing.SetPosition(40));
    EXPECT_GE(growing.GetCapacity(), 41u);
    EXPECT_EQ(growing.GetSize(), 16u);
    EXPECT_TRUE(growing.Write("!", 1));
    EXPECT_EQ(growing.GetSize(), 41u);
    growing.SetPosition(16);
    char gap[24];
    EXPECT_EQ(growing.Read(gap, sizeof gap), 24u);
    EXPECT_EQ(std::string(gap, 24), std::string(24, '\0')) << "a gap reads as zeros";
    EXPECT_TRUE(growing.SetSize(10));
    EXPECT_EQ(growing.GetPosition(), 10);

    // A shared block outlives the stream that made it.
    MemoryStream::SharedData* shared = growing.GetSharedData();
    shared->AddRef();
    {
        MemoryStream reader(shared, 10);
        char out[10];
        EXPECT_EQ(reader.Read(out, 10), 10u);
        EXPECT_EQ(std::string(out, 10), "abcdefghij");
    }
    growing.Close();
    EXPECT_EQ(growing.GetSize(), 0u);
    EXPECT_EQ(static_cast<const char*>(shared->GetData())[0], 'a');
    EXPECT_EQ(shared->Release(), 0);
}
