#include "netlib/Base64.h"

#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

std::string encode(const std::string& bytes)
{
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '?');
    const std::int32_t length = Base64Encode(static_cast<std::int32_t>(bytes.size()),
                                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &text[0]);
    EXPECT_EQ(static_cast<std::size_t>(length), text.size() - 1);
    EXPECT_EQ(text.back(), '\0');
    text.pop_back();
    return text;
}

// Decoded bytes, or "<0>" when the decoder refuses the text; the counting call must agree.
std::string decode(const char* text)
{
    const std::int32_t length = static_cast<std::int32_t>(std::strlen(text));
    const std::int32_t counted = Base64Decode(length, text, nullptr);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(length) + 1);
    const std::int32_t decoded = Base64Decode(length, text, out.data());
    EXPECT_EQ(counted, decoded) << text;
    if (decoded == 0)
        return "<0>";
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(decoded));
}

} // namespace

TEST(Base64, EncodesLikeCoreutils)
{
    EXPECT_EQ(encode("M"), "TQ==");
    EXPECT_EQ(encode("Ma"), "TWE=");
    EXPECT_EQ(encode("Man"), "TWFu");
    EXPECT_EQ(encode(""), "");

    // Random buffers of 0 to 1,000 bytes in one file, each line coreutils' text of one buffer.
    std::mt19937 random(64);
    std::vector<std::string> buffers;
    const std::string dir = VelmarTest::makeTempDir();
    std::string script;
    for (int i = 0; i < 60; ++i) {
        std::string bytes(i < 4 ? static_cast<std::size_t>(i) : random() % 1001, '\0');
        for (char& b : bytes)
            b = static_cast<char>(random());
        const std::string path = dir + "/b" + std::to_string(i);
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        script += "base64 -w0 " + path + "; echo; ";
        buffers.push_back(bytes);
    }
    int status = -1;
    const std::string expected = VelmarTest::runShell(script, &status);
    ASSERT_EQ(status, 0);
    std::size_t at = 0;
    for (const std::string& bytes : buffers) {
        const std::size_t end = expected.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const std::string theirs = expected.substr(at, end - at);
        at = end + 1;
        ASSERT_EQ(encode(bytes), theirs);
        ASSERT_EQ(decode(theirs.c_str()), bytes.empty() ? "<0>" : bytes);
    }
}

TEST(Base64, EncodeRefusesAShortOutputWithoutWriting)
{
    const std::uint8_t bytes[5] = { 1, 2, 3, 4, 5 };
    char text[16];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(Base64EncodeWithTable(bytes, 5, text, 8, kBase64Alphabet), -1);
    EXPECT_EQ(text[0], 'x');
    EXPECT_EQ(Base64EncodeWithTable(bytes, 5, text, 9, kBase64Alphabet), 8);
    EXPECT_STREQ(text, "AQIDBAU=");
    EXPECT_EQ(Base64EncodeWithTable(bytes, -1, text, 16, kBase64Alphabet), -1);
}

TEST(Base64, Decoder)
{
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        { "TWFu", "Man" },
        { "TW Fu", "Man" },
        { " T\tW\r\nF u \n", "Man" },
        { "TWE=", "Ma" },
        { "TQ==", "M" },
        { "TQ==TWFu", "M" },
        { "TQ==!!!", "M" },
        { "TWFuTWE=", "ManMa" },
        { "TWF", "<0>" },
        { "TQ=u", "<0>" },
        { "=Man", "<0>" },
        { "T=an", "<0>" },
        { "TW!u", "<0>" },
        { "TW\x80u", "<0>" }, // never a negative index
        { "TW\xFFu", "<0>" },
        { "TW-u", "<0>" },
        { "TWFu\x01", "<0>" },
        { "TW=\x7F", "<0>" },
        { "", "<0>" },
        { "   ", "<0>" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.text), c.expected) << c.text;

    // Only `length` characters are read.
    EXPECT_EQ(Base64Decode(4, "TWFuTWFu", nullptr), 3);
    EXPECT_EQ(Base64Decode(6, "TWFuTWFu", nullptr), 0);

    // A terminator before the length ends the text, as the length would there.
    const char padded[16] = "QUJD"; // then zero bytes
    std::uint8_t bytes[16] = {};
    EXPECT_EQ(Base64Decode(16, padded, bytes), 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 3), "ABC");
    EXPECT_EQ(Base64Decode(100, "TWFu", nullptr), 3) << "a text shorter than the length given";
    EXPECT_EQ(Base64Decode(16, "TWFuTW", nullptr), 0) << "a group cut by the terminator";
    EXPECT_EQ(Base64Decode(16, "", nullptr), 0);
}

TEST(Base64, CheckedAndBoundedDecoders)
{
    std::uint8_t out[8];
    EXPECT_EQ(Base64DecodeChecked(4, "TWFu", out), 1);
    EXPECT_EQ(Base64DecodeChecked(0, "", out), 0);
    EXPECT_EQ(Base64DecodeChecked(4, "TW!u", out), 0);
    EXPECT_EQ(Base64DecodeChecked(8, "TWFuTWE=", nullptr), 5);

    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(Base64DecodeBounded("TWFuTWFu", 8, out, 5), 0);
    EXPECT_EQ(out[5], 0xEE) << "nothing beyond the output";
    EXPECT_EQ(Base64DecodeBounded("TWFuTWFu", 8, out, 6), 6);
    EXPECT_EQ(Base64DecodeBounded("TWFuTWE=", 8, out, 5), 5);
    EXPECT_EQ(Base64DecodeBounded("TWFuTWE=", 8, out, 4), 0);
    EXPECT_EQ(Base64DecodeBounded("TWFu\r\n", 6, out, 3), 3) << "trailing blanks after a full output";
    EXPECT_EQ(Base64DecodeBounded("TWFu\r\nTQ==", 10, out, 3), 0);
    EXPECT_EQ(std::memcmp(out, "ManMa", 5), 0);

    // Every byte that is not an alphabet character, pad or blank makes the text invalid.
    for (int c = 1; c < 256; ++c) {
        const bool alphabet = std::strchr(kBase64Alphabet, c) != nullptr;
        const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        char text[] = "TW?u";
        text[2] = static_cast<char>(c);
        const std::int32_t result = Base64Decode(4, text, nullptr);
        if (alphabet)
            EXPECT_EQ(result, 3) << c;
        else if (!blank)
            EXPECT_EQ(result, 0) << c;
    }
}

TEST(SevenBit, PacksLeastSignificantBitsFirst)
{
    std::uint8_t out[16];
    const std::uint8_t a = 0x41;
    EXPECT_EQ(WexoLibEncode7Bit(out, sizeof out, &a, 1, 0), out + 2);
    EXPECT_EQ(out[0], 0xC1);
    EXPECT_EQ(out[1], 0x80);
    const std::uint8_t ff = 0xFF;
    EXPECT_EQ(WexoLibEncode7Bit(out, sizeof out, &ff, 1, 1), out + 2);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0x81);
    EXPECT_EQ(out[2], 0x00);

    const std::uint8_t seven[7] = { 1, 2, 3, 4, 5, 6, 7 };
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(WexoLibEncode7Bit(out, 8, seven, 7, 1), nullptr);
    EXPECT_EQ(out[0], 0xEE) << "nothing written";
    EXPECT_EQ(WexoLibEncode7Bit(out, 8, seven, 7, 0), out + 8);
    EXPECT_EQ(WexoLibEncode7Bit(out, 9, seven, 7, 1), out + 8);
    EXPECT_EQ(out[8], 0);
    EXPECT_EQ(WexoLibEncode7Bit(out, 0, seven, 0, 0), out);

    // Random inputs unpack back and every output byte has bit 7 set.
    std::mt19937 random(7);
    for (int i = 0; i < 500; ++i) {
        std::vector<std::uint8_t> bytes(random() % 200);
        for (std::uint8_t& b : bytes)
            b = static_cast<std::uint8_t>(random());
        const std::size_t packed = (8 * bytes.size() + 6) / 7;
        std::vector<std::uint8_t> output(packed + 1);
        std::uint8_t* end = WexoLibEncode7Bit(output.data(), static_cast<std::int32_t>(output.size()), bytes.data(),
                                              static_cast<std::int32_t>(bytes.size()), 1);
        ASSERT_EQ(end, output.data() + packed);
        std::vector<std::uint8_t> unpacked;
        std::uint32_t accumulator = 0;
        int bits = 0;
        for (std::size_t k = 0; k < packed; ++k) {
            ASSERT_TRUE(output[k] & 0x80);
            accumulator |= static_cast<std::uint32_t>(output[k] & 0x7F) << bits;
            bits += 7;
            if (bits >= 8) {
                unpacked.push_back(static_cast<std::uint8_t>(accumulator));
                accumulator >>= 8;
                bits -= 8;
            }
        }
        ASSERT_EQ(unpacked, bytes);
    }
}
