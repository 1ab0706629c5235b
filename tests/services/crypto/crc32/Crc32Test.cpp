// The CRC-32 through the carry-less multiply against zlib's: every length around the block sizes
// at every alignment, from a fresh and a carried-over register, split anywhere, and large.
#include "services/crypto/Crc32.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using Velmar::Services::Crc32;

namespace {

std::vector<unsigned char> pattern(std::size_t size)
{
    std::vector<unsigned char> data(size);
    std::uint32_t state = 0x9E3779B9u;
    for (unsigned char& byte : data) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<unsigned char>(state >> 24);
    }
    return data;
}

std::uint32_t reference(std::uint32_t crc, const unsigned char* data, std::size_t length)
{
    return static_cast<std::uint32_t>(::crc32(crc, data, static_cast<uInt>(length)));
}

// Runs `body` with the hardware allowed and with it refused, and puts the setting back.
template <typename Body>
void bothWays(Body body)
{
    for (const bool allow : {true, false}) {
        SCOPED_TRACE(allow ? "hardware" : "zlib");
        const bool before = Velmar::Services::Crc32HardwareAllow(allow);
        body();
        Velmar::Services::Crc32HardwareAllow(before);
    }
}

TEST(Crc32, TheCheckValue)
{
    bothWays([] {
        const unsigned char text[] = "123456789";
        EXPECT_EQ(Crc32(0, text, 9), 0xCBF43926u);
        EXPECT_EQ(Crc32(0, text, 0), 0u);
        EXPECT_EQ(Crc32(0x12345678u, nullptr, 0), 0x12345678u);
    });
}

TEST(Crc32, EveryLengthAndAlignmentFromAnyRegisterIsZlibs)
{
    const std::vector<unsigned char> data = pattern(1200);
    bothWays([&] {
        for (std::size_t offset = 0; offset < 16; ++offset) {
            for (std::size_t length = 0; length + offset <= 1100; ++length) {
                for (const std::uint32_t start : {0u, 0xFFFFFFFFu, 0x5A17C3E1u}) {
                    const std::uint32_t expected = reference(start, data.data() + offset, length);
                    ASSERT_EQ(Crc32(start, data.data() + offset, length), expected)
                        << "offset " << offset << " length " << length << " start " << start;
                }
            }
        }
    });
}

TEST(Crc32, SplitAnywhereAndLargeRunsGiveTheWholeRunsValue)
{
    const std::vector<unsigned char> data = pattern(9 << 20);
    const std::uint32_t whole = reference(0, data.data(), data.size());
    bothWays([&] {
        EXPECT_EQ(Crc32(0, data.data(), data.size()), whole);
        for (const std::size_t split : {std::size_t(1), std::size_t(63), std::size_t(64), std::size_t(257),
                                        std::size_t(4096), std::size_t(1 << 20), data.size() - 17}) {
            const std::uint32_t first = Crc32(0, data.data(), split);
            EXPECT_EQ(Crc32(first, data.data() + split, data.size() - split), whole) << "split " << split;
        }
    });
}

TEST(Crc32, TheHardwareIsUsedWhereThereIsOne)
{
    // Where the processor has the instruction, the setting alone turns it off.
    const bool before = Velmar::Services::Crc32HardwareAllow(false);
    EXPECT_FALSE(Velmar::Services::Crc32HardwareOn());
    Velmar::Services::Crc32HardwareAllow(true);
#if defined(__x86_64__)
    EXPECT_EQ(Velmar::Services::Crc32HardwareOn(), __builtin_cpu_supports("pclmul") != 0);
#endif
    Velmar::Services::Crc32HardwareAllow(before);
}

} // namespace
