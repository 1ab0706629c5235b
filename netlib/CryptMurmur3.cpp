#include "netlib/CryptMurmur3.h"

#include <cstring>

namespace {

constexpr std::uint64_t kC1 = 0x87C37B91114253D5ull;
constexpr std::uint64_t kC2 = 0x4CF5AD432745937Full;

std::uint64_t rotl(std::uint64_t x, int n)
{
    return (x << n) | (x >> (64 - n));
}

std::uint64_t fmix(std::uint64_t k)
{
    k ^= k >> 33;
    k *= 0xFF51AFD7ED558CCDull;
    k ^= k >> 33;
    k *= 0xC4CEB9FE1A85EC53ull;
    k ^= k >> 33;
    return k;
}

std::uint64_t littleEndian(const std::uint8_t* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

std::uint64_t mixK1(std::uint64_t k1)
{
    return rotl(k1 * kC1, 31) * kC2;
}

std::uint64_t mixK2(std::uint64_t k2)
{
    return rotl(k2 * kC2, 33) * kC1;
}

void block(CryptMurmur3State* state, const std::uint8_t* bytes)
{
    state->h1 ^= mixK1(littleEndian(bytes, 8));
    state->h1 = rotl(state->h1, 27) + state->h2;
    state->h1 = state->h1 * 5 + 0x52DCE729;
    state->h2 ^= mixK2(littleEndian(bytes + 8, 8));
    state->h2 = rotl(state->h2, 31) + state->h1;
    state->h2 = state->h2 * 5 + 0x38495AB5;
}

} // namespace

void CryptMurmur3Init(CryptMurmur3State* state)
{
    state->h1 = 0x67452301EFCDAB89ull;
    state->h2 = 0x98BADCFE10325476ull;
    state->length = 0;
    state->tailLength = 0;
}

void CryptMurmur3InitSeeded(CryptMurmur3State* state, std::uint32_t seed)
{
    CryptMurmur3Init(state);
    state->h1 = seed;
    state->h2 = seed;
}

void CryptMurmur3Update(CryptMurmur3State* state, const void* data, std::uint32_t length)
{
    const auto* in = static_cast<const std::uint8_t*>(data);
    state->length += length;
    while (length > 0) {
        if (state->tailLength == 0 && length >= 16) {
            block(state, in);
            in += 16;
            length -= 16;
            continue;
        }
        const std::uint32_t take = length < 16 - state->tailLength ? length : 16 - state->tailLength;
        std::memcpy(state->tail + state->tailLength, in, take);
        state->tailLength += take;
        in += take;
        length -= take;
        if (state->tailLength == 16) {
            block(state, state->tail);
            state->tailLength = 0;
        }
    }
}

void CryptMurmur3Final(CryptMurmur3State* state, void* output, std::uint32_t outputLength)
{
    std::uint64_t h1 = state->h1;
    std::uint64_t h2 = state->h2;
    const std::uint32_t n = state->tailLength;
    if (n > 8)
        h2 ^= mixK2(littleEndian(state->tail + 8, static_cast<int>(n - 8)));
    if (n > 0)
        h1 ^= mixK1(littleEndian(state->tail, static_cast<int>(n < 8 ? n : 8)));
    h1 ^= state->length;
    h2 ^= state->length;
    h1 += h2;
    h2 += h1;
    h1 = fmix(h1);
    h2 = fmix(h2);
    h1 += h2;
    h2 += h1;
    std::uint8_t digest[16];
    for (int i = 0; i < 8; ++i) {
        digest[i] = static_cast<std::uint8_t>(h1 >> (8 * i));
        digest[8 + i] = static_cast<std::uint8_t>(h2 >> (8 * i));
    }
    const std::uint32_t count = outputLength < 16 ? outputLength : 16;
    if (count > 0)
        std::memcpy(output, digest, count);
}
