#include "support/io/MemoryStream.h"
#include "support/io/StreamPrint.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Yarro;
using namespace Yarro::IO;

namespace {

// Each callback appends what it is given and answers with its count; the begin and end calls
// carry nothing.
TEST(StreamPrint, WriterCallbacksAppend)
{
    YarroSTL::string8 text8("ab");
    EXPECT_EQ(StringWriter8(nullptr, 0, &text8, StdC::kWritePhaseBegin), 0);
    EXPECT_EQ(StringWriter8("cdef", 3, &text8, StdC::kWritePhaseData), 3);
    EXPECT_EQ(StringWriter8(nullptr, 0, &text8, StdC::kWritePhaseEnd), 0);
    EXPECT_EQ(std::string(text8.c_str()), "abcde");

    YarroSTL::string16 text16(u"x");
    EXPECT_EQ(StringWriter16(u"yz!", 2, &text16, StdC::kWritePhaseData), 2);
    EXPECT_TRUE(text16 == u"xyz");
}

TEST(StreamPrint, FormattedWriteInBothWidths)
{
    MemoryStream stream;
    stream.SetGrowth(true);
    EXPECT_EQ(WriteFormatted(&stream, "%s=%d %016llx", "n", 42, 0x12345ull), 21);
    EXPECT_EQ(WriteFormatted(&stream, u"%ls", u"w"), 1);
    EXPECT_EQ(stream.GetSize(), 21u + 2u);
    const char* data = static_cast<const char*>(stream.GetData());
    EXPECT_EQ(std::string(data, 21), "n=42 0000000000012345");
    EXPECT_EQ(std::memcmp(data + 21, u"w", 2), 0);

    MemoryStream full; // no room and no growth: the write fails
    char block[4];
    full.SetData(block, sizeof block, true, false);
    EXPECT_EQ(WriteFormatted(&full, "%s", "longer than four"), -1);
}

} // namespace
