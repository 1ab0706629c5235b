#include "netlib/Base64.h"

namespace {

constexpr std::int32_t kUnlimited = 0x7FFFFFFF;

std::int64_t encodedSize(std::int32_t length)
{
    return 4 * ((static_cast<std::int64_t>(length) + 2) / 3) + 1;
}

bool isBase64Blank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

const char kBase64Alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Indexed by the character minus "+".
const std::int8_t kBase64DecodeTable[80] = {
    62, -1, -1, -1, 63,                                                 // + , - . /
    52, 53, 54, 55, 56, 57, 58, 59, 60, 61,                             // 0-9
    -1, -1, -1, -1, -1, -1, -1,                                         // : ; < = > ? @
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, // A-Q
    17, 18, 19, 20, 21, 22, 23, 24, 25,                                 // R-Z
    -1, -1, -1, -1, -1, -1,                                             // [ \ ] ^ _ `
    26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, // a-q
    43, 44, 45, 46, 47, 48, 49, 50, 51,                                 // r-z
};

std::int32_t Base64Encode(std::int32_t length, const std::uint8_t* bytes, char* text)
{
    return Base64EncodeWithTable(bytes, length, text, kUnlimited, kBase64Alphabet);
}

std::int32_t Base64EncodeWithTable(const std::uint8_t* bytes, std::int32_t length, char* text, std::int32_t textSize,
                                   const char* alphabet)
{
    if (length < 0 || textSize < encodedSize(length))
        return -1;
    std::int32_t out = 0;
    std::int32_t i = 0;
    for (; i + 2 < length; i += 3) {
        const std::uint32_t group = (static_cast<std::uint32_t>(bytes[i]) << 16) | (static_cast<std::uint32_t>(bytes[i + 1]) << 8)
            | bytes[i + 2];
        text[out++] = alphabet[group >> 18];
        text[out++] = alphabet[(group >> 12) & 63];
        text[out++] = alphabet[(group >> 6) & 63];
        text[out++] = alphabet[group & 63];
    }
    if (i < length) {
        const bool two = i + 1 < length;
        const std::uint32_t group = (static_cast<std::uint32_t>(bytes[i]) << 16) | (two ? static_cast<std::uint32_t>(bytes[i + 1]) << 8 : 0);
        text[out++] = alphabet[group >> 18];
        text[out++] = alphabet[(group >> 12) & 63];
        text[out++] = two ? alphabet[(group >> 6) & 63] : '=';
        text[out++] = '=';
    }
    text[out] = '\0';
    return out;
}

std::int32_t Base64DecodeWithTable(const char* text, std::int32_t length, std::uint8_t* bytes, std::int32_t outSize,
                                   const std::int8_t* table)
{
    std::int32_t read = 0;
    std::int32_t count = 0;
    for (;;) {
        // 1. Four characters of a group, blanks skipped.
        unsigned char group[4];
        std::int32_t collected = 0;
        while (collected < 4 && read < length && text[read]) {
            const unsigned char c = static_cast<unsigned char>(text[read++]);
            if (isBase64Blank(c))
                continue;
            // A full output still lets trailing blanks through: only more text does not fit.
            if (c < '+' || c > 'z' || count >= outSize)
                return 0;
            group[collected++] = c;
        }
        if (collected == 0)
            return count; // the length or a terminator reached between groups
        if (collected < 4)
            return 0;

        // 2. Their values; "=" only as the last one or two.
        const std::int32_t v[4] = { table[group[0] - '+'], table[group[1] - '+'], table[group[2] - '+'],
                                    table[group[3] - '+'] };
        if (v[0] < 0 || v[1] < 0)
            return 0;
        std::int32_t produced = 3;
        if (v[2] < 0) {
            if (group[2] != '=' || group[3] != '=')
                return 0;
            produced = 1;
        } else if (v[3] < 0) {
            if (group[3] != '=')
                return 0;
            produced = 2;
        }

        // 3. The bytes, when there is an output and room.
        if (bytes) {
            if (outSize - count < produced)
                return 0;
            const std::uint32_t value = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12)
                | (static_cast<std::uint32_t>(v[2] < 0 ? 0 : v[2]) << 6) | static_cast<std::uint32_t>(v[3] < 0 ? 0 : v[3]);
            const std::uint8_t out[3] = { static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                                          static_cast<std::uint8_t>(value) };
            for (std::int32_t k = 0; k < produced; ++k)
                bytes[count + k] = out[k];
        }
        count += produced;
        if (produced < 3)
            return count;
    }
}

std::int32_t Base64Decode(std::int32_t length, const char* text, std::uint8_t* bytes)
{
    return Base64DecodeWithTable(text, length, bytes, kUnlimited, kBase64DecodeTable);
}

std::int32_t Base64DecodeChecked(std::int32_t length, const char* text, std::uint8_t* bytes)
{
    const std::int32_t count = Base64DecodeWithTable(text, length, bytes, kUnlimited, kBase64DecodeTable);
    if (!bytes)
        return count;
    return count > 0 ? 1 : 0;
}

std::int32_t Base64DecodeBounded(const char* text, std::int32_t length, std::uint8_t* bytes, std::int32_t outSize)
{
    return Base64DecodeWithTable(text, length, bytes, outSize, kBase64DecodeTable);
}

std::uint8_t* WexoLibEncode7Bit(std::uint8_t* output, std::int32_t outputSize, const std::uint8_t* bytes,
                                std::int32_t count, std::int32_t terminate)
{
    if (count < 0)
        return nullptr;
    const std::int64_t packed = (8 * static_cast<std::int64_t>(count) + 6) / 7;
    if (outputSize < packed + (terminate ? 1 : 0))
        return nullptr;
    std::uint32_t accumulator = 0;
    std::int32_t bits = 0;
    std::uint8_t* out = output;
    for (std::int32_t i = 0; i < count; ++i) {
        accumulator |= static_cast<std::uint32_t>(bytes[i]) << bits;
        bits += 8;
        while (bits >= 7) {
            *out++ = static_cast<std::uint8_t>(0x80 | (accumulator & 0x7F));
            accumulator >>= 7;
            bits -= 7;
        }
    }
    if (bits > 0)
        *out++ = static_cast<std::uint8_t>(0x80 | (accumulator & 0x7F));
    if (terminate)
        *out = 0;
    return out;
}
