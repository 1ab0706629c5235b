#include "netlib/CryptMD5.h"

#include <cstring>

const std::uint32_t kCryptMD5Sines[64] = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391,
};

namespace {

constexpr int kShifts[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

std::uint32_t rotateLeft(std::uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

void compress(std::uint32_t state[4], const std::uint8_t* block)
{
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = static_cast<std::uint32_t>(block[4 * i]) | (static_cast<std::uint32_t>(block[4 * i + 1]) << 8)
            | (static_cast<std::uint32_t>(block[4 * i + 2]) << 16) | (static_cast<std::uint32_t>(block[4 * i + 3]) << 24);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        std::uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const std::uint32_t rotated = rotateLeft(a + f + kCryptMD5Sines[i] + m[g], kShifts[i]);
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

void CryptMD5Init(CryptMD5State* state)
{
    state->count = 0;
    state->state[0] = 0x67452301;
    state->state[1] = 0xEFCDAB89;
    state->state[2] = 0x98BADCFE;
    state->state[3] = 0x10325476;
}

void CryptMD5Update(CryptMD5State* state, const void* bytes, std::int32_t length)
{
    const auto* in = static_cast<const std::uint8_t*>(bytes);
    std::size_t remaining = length < 0 ? std::strlen(static_cast<const char*>(bytes)) : static_cast<std::size_t>(length);
    std::uint32_t fill = state->count % 64;
    state->count += static_cast<std::uint32_t>(remaining);
    if (fill) {
        const std::size_t take = remaining < 64 - fill ? remaining : 64 - fill;
        std::memcpy(state->block + fill, in, take);
        in += take;
        remaining -= take;
        fill += static_cast<std::uint32_t>(take);
        if (fill < 64)
            return;
        compress(state->state, state->block);
    }
    for (; remaining >= 64; in += 64, remaining -= 64)
        compress(state->state, in);
    if (remaining)
        std::memcpy(state->block, in, remaining);
}

void CryptMD5Final(CryptMD5State* state, void* output, std::int32_t outputLength)
{
    const std::uint64_t bits = static_cast<std::uint64_t>(state->count) * 8;
    std::uint8_t pad[72] = { 0x80 };
    const std::uint32_t fill = state->count % 64;
    const std::uint32_t padLength = fill < 56 ? 56 - fill : 120 - fill;
    for (int i = 0; i < 8; ++i)
        pad[padLength + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    CryptMD5Update(state, pad, static_cast<std::int32_t>(padLength + 8));
    std::uint8_t digest[16];
    for (int i = 0; i < 16; ++i)
        digest[i] = static_cast<std::uint8_t>(state->state[i / 4] >> (8 * (i % 4)));
    if (outputLength > 32) {
        char* text = static_cast<char*>(output);
        for (int i = 0; i < 16; ++i) {
            text[2 * i] = "0123456789abcdef"[digest[i] >> 4];
            text[2 * i + 1] = "0123456789abcdef"[digest[i] & 0xF];
        }
        text[32] = '\0';
        return;
    }
    if (outputLength > 0)
        std::memcpy(output, digest, static_cast<std::size_t>(outputLength < 16 ? outputLength : 16));
}
