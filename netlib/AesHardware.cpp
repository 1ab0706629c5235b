#include "netlib/AesHardware.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<bool> gAllowed { true };

} // namespace

bool AesHardwareAllow(bool allow)
{
    return gAllowed.exchange(allow);
}

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define VELMAR_AES_HARDWARE __attribute__((target("aes,pclmul,sse4.1")))

namespace {

bool present()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

// The round keys as the instructions take them: the schedule holds each word's bytes big-endian
// in a native word, so every 32-bit lane is byte-swapped.
struct RoundKeys {
    __m128i key[15];
    int rounds;
};

VELMAR_AES_HARDWARE inline void loadKeys(const AesKeySchedule* schedule, RoundKeys* keys)
{
    const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    keys->rounds = schedule->rounds;
    for (int r = 0; r <= keys->rounds; ++r)
        keys->key[r] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(schedule->keys + 4 * r)), swap);
}

VELMAR_AES_HARDWARE inline __m128i encryptBlock(const RoundKeys& keys, __m128i block)
{
    block = _mm_xor_si128(block, keys.key[0]);
    for (int r = 1; r < keys.rounds; ++r)
        block = _mm_aesenc_si128(block, keys.key[r]);
    return _mm_aesenclast_si128(block, keys.key[keys.rounds]);
}

// Four blocks at once: their rounds overlap in the pipeline.
VELMAR_AES_HARDWARE inline void encryptFour(const RoundKeys& keys, __m128i block[4])
{
    for (int i = 0; i < 4; ++i)
        block[i] = _mm_xor_si128(block[i], keys.key[0]);
    for (int r = 1; r < keys.rounds; ++r)
        for (int i = 0; i < 4; ++i)
            block[i] = _mm_aesenc_si128(block[i], keys.key[r]);
    for (int i = 0; i < 4; ++i)
        block[i] = _mm_aesenclast_si128(block[i], keys.key[keys.rounds]);
}

// The equivalent inverse cipher, round keys from the last, as the portable decryption.
VELMAR_AES_HARDWARE inline void decryptFour(const RoundKeys& keys, __m128i block[4], int count)
{
    for (int i = 0; i < count; ++i)
        block[i] = _mm_xor_si128(block[i], keys.key[keys.rounds]);
    for (int r = keys.rounds - 1; r > 0; --r)
        for (int i = 0; i < count; ++i)
            block[i] = _mm_aesdec_si128(block[i], keys.key[r]);
    for (int i = 0; i < count; ++i)
        block[i] = _mm_aesdeclast_si128(block[i], keys.key[0]);
}

// GHASH works on blocks with their bytes reversed, so that bit order and the instruction's
// operand order agree.
VELMAR_AES_HARDWARE inline __m128i reversed(__m128i block)
{
    return _mm_shuffle_epi8(block, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

VELMAR_AES_HARDWARE inline __m128i loadReversed(const std::uint8_t* bytes)
{
    return reversed(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
}

// The 256-bit carry-less product of a and b (Karatsuba: three multiplications), added into
// low and high.
VELMAR_AES_HARDWARE inline void multiplyInto(__m128i a, __m128i b, __m128i& low, __m128i& high)
{
    const __m128i lo = _mm_clmulepi64_si128(a, b, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(a, b, 0x11);
    const __m128i aFolded = _mm_xor_si128(_mm_shuffle_epi32(a, 0x4E), a);
    const __m128i bFolded = _mm_xor_si128(_mm_shuffle_epi32(b, 0x4E), b);
    __m128i middle = _mm_clmulepi64_si128(aFolded, bFolded, 0x00);
    middle = _mm_xor_si128(middle, _mm_xor_si128(lo, hi));
    low = _mm_xor_si128(low, _mm_xor_si128(lo, _mm_slli_si128(middle, 8)));
    high = _mm_xor_si128(high, _mm_xor_si128(hi, _mm_srli_si128(middle, 8)));
}

// A product (or a sum of products) reduced to the field element: shifted one bit left for the
// reflected order, then reduced by x^128 + x^7 + x^2 + x + 1.
VELMAR_AES_HARDWARE inline __m128i reduce(__m128i low, __m128i high)
{
    __m128i carryLow = _mm_srli_epi32(low, 31);
    __m128i carryHigh = _mm_srli_epi32(high, 31);
    low = _mm_slli_epi32(low, 1);
    high = _mm_slli_epi32(high, 1);
    const __m128i across = _mm_srli_si128(carryLow, 12);
    carryHigh = _mm_slli_si128(carryHigh, 4);
    carryLow = _mm_slli_si128(carryLow, 4);
    low = _mm_or_si128(low, carryLow);
    high = _mm_or_si128(_mm_or_si128(high, carryHigh), across);

    __m128i folded = _mm_xor_si128(_mm_xor_si128(_mm_slli_epi32(low, 31), _mm_slli_epi32(low, 30)),
                                   _mm_slli_epi32(low, 25));
    const __m128i spill = _mm_srli_si128(folded, 4);
    folded = _mm_slli_si128(folded, 12);
    low = _mm_xor_si128(low, folded);
    __m128i back = _mm_xor_si128(_mm_xor_si128(_mm_srli_epi32(low, 1), _mm_srli_epi32(low, 2)), _mm_srli_epi32(low, 7));
    back = _mm_xor_si128(back, spill);
    low = _mm_xor_si128(low, back);
    return _mm_xor_si128(high, low);
}

VELMAR_AES_HARDWARE inline __m128i multiply(__m128i a, __m128i b)
{
    __m128i low = _mm_setzero_si128();
    __m128i high = _mm_setzero_si128();
    multiplyInto(a, b, low, high);
    return reduce(low, high);
}

// H, H², H³, H⁴: four blocks take one reduction, (Y + C1)·H⁴ + C2·H³ + C3·H² + C4·H.
struct HashPowers {
    __m128i power[4];
};

VELMAR_AES_HARDWARE inline void loadPowers(const AesGcmState* state, HashPowers* powers, bool all)
{
    // table[8] is H as two big-endian halves: reversed, the high half is the upper lane.
    powers->power[0] = _mm_set_epi64x(static_cast<long long>(state->table[8][0]), static_cast<long long>(state->table[8][1]));
    if (!all)
        return;
    for (int i = 1; i < 4; ++i)
        powers->power[i] = multiply(powers->power[i - 1], powers->power[0]);
}

VELMAR_AES_HARDWARE inline __m128i hashFour(const HashPowers& powers, __m128i y, const __m128i block[4])
{
    __m128i low = _mm_setzero_si128();
    __m128i high = _mm_setzero_si128();
    multiplyInto(_mm_xor_si128(y, reversed(block[0])), powers.power[3], low, high);
    multiplyInto(reversed(block[1]), powers.power[2], low, high);
    multiplyInto(reversed(block[2]), powers.power[1], low, high);
    multiplyInto(reversed(block[3]), powers.power[0], low, high);
    return reduce(low, high);
}

VELMAR_AES_HARDWARE inline __m128i hashOne(const HashPowers& powers, __m128i y, __m128i block)
{
    return multiply(_mm_xor_si128(y, reversed(block)), powers.power[0]);
}

// A last part shorter than a block, zero-padded.
VELMAR_AES_HARDWARE inline __m128i padded(const std::uint8_t* bytes, std::int32_t length)
{
    std::uint8_t block[16] = {};
    std::memcpy(block, bytes, static_cast<std::size_t>(length));
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
}

// The counter block of `value`: the IV part of `base`, the value big-endian in the last lane.
VELMAR_AES_HARDWARE inline __m128i counterBlock(__m128i base, std::uint32_t value)
{
    return _mm_insert_epi32(base, static_cast<int>(__builtin_bswap32(value)), 3);
}

VELMAR_AES_HARDWARE void cbcEncrypt(const AesKeySchedule* schedule, std::uint8_t iv[16], std::uint8_t* buffer,
                                    std::int32_t length)
{
    RoundKeys keys;
    loadKeys(schedule, &keys);
    __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
    for (std::int32_t at = 0; at + 16 <= length; at += 16) {
        auto* block = reinterpret_cast<__m128i*>(buffer + at);
        chain = encryptBlock(keys, _mm_xor_si128(_mm_loadu_si128(block), chain));
        _mm_storeu_si128(block, chain);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(iv), chain);
}

VELMAR_AES_HARDWARE void cbcDecrypt(const AesKeySchedule* schedule, std::uint8_t iv[16], std::uint8_t* buffer,
                                    std::int32_t length)
{
    RoundKeys keys;
    loadKeys(schedule, &keys);
    __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
    const std::int32_t blocks = length / 16;
    for (std::int32_t at = 0; at < blocks;) {
        const int count = blocks - at < 4 ? blocks - at : 4;
        auto* first = reinterpret_cast<__m128i*>(buffer + 16 * at);
        __m128i cipher[4];
        __m128i plain[4];
        for (int i = 0; i < count; ++i)
            plain[i] = cipher[i] = _mm_loadu_si128(first + i);
        decryptFour(keys, plain, count);
        for (int i = 0; i < count; ++i) {
            _mm_storeu_si128(first + i, _mm_xor_si128(plain[i], chain));
            chain = cipher[i];
        }
        at += count;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(iv), chain);
}

VELMAR_AES_HARDWARE void ghash(AesGcmState* state, const std::uint8_t* data, std::int32_t length)
{
    HashPowers powers;
    loadPowers(state, &powers, length >= 64);
    __m128i y = loadReversed(state->accumulator);
    std::int32_t at = 0;
    for (; length - at >= 64; at += 64) {
        __m128i block[4];
        for (int i = 0; i < 4; ++i)
            block[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 16 * i));
        y = hashFour(powers, y, block);
    }
    for (; length - at >= 16; at += 16)
        y = hashOne(powers, y, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)));
    if (at < length)
        y = hashOne(powers, y, padded(data + at, length - at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state->accumulator), reversed(y));
}

VELMAR_AES_HARDWARE void gcmUpdate(AesGcmState* state, std::uint8_t* output, const std::uint8_t* input,
                                   std::int32_t length)
{
    RoundKeys keys;
    loadKeys(&state->schedule, &keys);
    HashPowers powers;
    loadPowers(state, &powers, length >= 64);
    const bool decrypting = state->direction != kAesEncrypt;
    __m128i y = loadReversed(state->accumulator);
    const __m128i base = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state->counter));
    // The last 32 bits count big-endian and wrap.
    std::uint32_t counter = (std::uint32_t(state->counter[12]) << 24) | (std::uint32_t(state->counter[13]) << 16)
        | (std::uint32_t(state->counter[14]) << 8) | state->counter[15];
    std::int32_t at = 0;
    for (; length - at >= 64; at += 64) {
        __m128i stream[4];
        for (int i = 0; i < 4; ++i)
            stream[i] = counterBlock(base, ++counter);
        encryptFour(keys, stream);
        __m128i cipher[4];
        for (int i = 0; i < 4; ++i) {
            const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + at + 16 * i));
            const __m128i out = _mm_xor_si128(in, stream[i]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(output + at + 16 * i), out);
            cipher[i] = decrypting ? in : out;
        }
        y = hashFour(powers, y, cipher);
    }
    for (; at < length; at += 16) {
        const std::int32_t n = length - at < 16 ? length - at : 16;
        const __m128i stream = encryptBlock(keys, counterBlock(base, ++counter));
        if (n == 16) {
            const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + at));
            const __m128i out = _mm_xor_si128(in, stream);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(output + at), out);
            y = hashOne(powers, y, decrypting ? in : out);
        } else {
            const __m128i in = padded(input + at, n);
            std::uint8_t out[16];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(in, stream));
            std::memcpy(output + at, out, static_cast<std::size_t>(n));
            y = hashOne(powers, y, decrypting ? in : padded(out, n));
        }
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state->accumulator), reversed(y));
    state->counter[12] = static_cast<std::uint8_t>(counter >> 24);
    state->counter[13] = static_cast<std::uint8_t>(counter >> 16);
    state->counter[14] = static_cast<std::uint8_t>(counter >> 8);
    state->counter[15] = static_cast<std::uint8_t>(counter);
}

} // namespace

bool AesHardwareOn()
{
    static const bool there = present();
    return there && gAllowed.load(std::memory_order_relaxed);
}

void AesHardwareCbcEncrypt(const AesKeySchedule* schedule, std::uint8_t iv[16], std::uint8_t* buffer,
                           std::int32_t length)
{
    cbcEncrypt(schedule, iv, buffer, length);
}

void AesHardwareCbcDecrypt(const AesKeySchedule* schedule, std::uint8_t iv[16], std::uint8_t* buffer,
                           std::int32_t length)
{
    cbcDecrypt(schedule, iv, buffer, length);
}

void AesHardwareGhash(AesGcmState* state, const std::uint8_t* data, std::int32_t length)
{
    ghash(state, data, length);
}

void AesHardwareGcmUpdate(AesGcmState* state, std::uint8_t* output, const std::uint8_t* input, std::int32_t length)
{
    gcmUpdate(state, output, input, length);
}

#else

bool AesHardwareOn()
{
    return false;
}

void AesHardwareCbcEncrypt(const AesKeySchedule*, std::uint8_t*, std::uint8_t*, std::int32_t) {}
void AesHardwareCbcDecrypt(const AesKeySchedule*, std::uint8_t*, std::uint8_t*, std::int32_t) {}
void AesHardwareGhash(AesGcmState*, const std::uint8_t*, std::int32_t) {}
void AesHardwareGcmUpdate(AesGcmState*, std::uint8_t*, const std::uint8_t*, std::int32_t) {}

#endif
