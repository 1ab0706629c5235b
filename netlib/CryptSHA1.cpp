#include "netlib/CryptSHA1.h"

#include <cstring>

namespace {

std::uint32_t rotateLeft(std::uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

void compress(std::uint32_t h[5], const std::uint8_t* block)
{
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = (static_cast<std::uint32_t>(block[4 * i]) << 24) | (static_cast<std::uint32_t>(block[4 * i + 1]) << 16)
            | (static_cast<std::uint32_t>(block[4 * i + 2]) << 8) | block[4 * i + 3];
    for (int i = 16; i < 80; ++i)
        w[i] = rotateLeft(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
        std::uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const std::uint32_t t = rotateLeft(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotateLeft(b, 30);
        b = a;
        a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

} // namespace

void CryptSHA1Init(CryptSHA1State* state)
{
    state->count = 0;
    state->pending = 0;
    state->state[0] = 0x67452301;
    state->state[1] = 0xEFCDAB89;
    state->state[2] = 0x98BADCFE;
    state->state[3] = 0x10325476;
    state->state[4] = 0xC3D2E1F0;
}

void CryptSHA1Update(CryptSHA1State* state, const void* bytes, std::uint32_t length)
{
    const auto* in = static_cast<const std::uint8_t*>(bytes);
    if (state->pending) {
        const std::uint32_t take = length < 64 - state->pending ? length : 64 - state->pending;
        std::memcpy(state->block + state->pending, in, take);
        state->pending += take;
        in += take;
        length -= take;
        if (state->pending < 64)
            return;
        compress(state->state, state->block);
        state->count += 64;
        state->pending = 0;
    }
    for (; length >= 64; in += 64, length -= 64) {
        compress(state->state, in);
        state->count += 64;
    }
    if (length) {
        std::memcpy(state->block, in, length);
        state->pending = length;
    }
}

void CryptSHA1Final(CryptSHA1State* state, void* output, std::uint32_t outputLength)
{
    const std::uint64_t bits = static_cast<std::uint64_t>(state->count + state->pending) * 8;
    std::uint8_t pad[72] = { 0x80 };
    const std::uint32_t padLength = state->pending < 56 ? 56 - state->pending : 120 - state->pending;
    for (int i = 0; i < 8; ++i)
        pad[padLength + 7 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    CryptSHA1Update(state, pad, padLength + 8);
    std::uint8_t digest[20];
    for (int i = 0; i < 20; ++i)
        digest[i] = static_cast<std::uint8_t>(state->state[i / 4] >> (24 - 8 * (i % 4)));
    const std::uint32_t n = outputLength < 20 ? outputLength : 20;
    if (n > 0)
        std::memcpy(output, digest, n);
}
