#include "services/crypto/Crc32.h"

#include <zlib.h>

#include <atomic>
#include <climits>

namespace Velmar {
namespace Services {

namespace {

std::atomic<bool> gAllowed {true};

// zlib takes at most an unsigned int of bytes per call.
std::uint32_t zlibCrc32(std::uint32_t crc, const unsigned char* data, std::size_t length)
{
    while (length > 0) {
        const std::size_t piece = length < UINT_MAX ? length : UINT_MAX;
        crc = static_cast<std::uint32_t>(::crc32(crc, data, static_cast<uInt>(piece)));
        data += piece;
        length -= piece;
    }
    return crc;
}

} // namespace

bool Crc32HardwareAllow(bool allow)
{
    return gAllowed.exchange(allow);
}

} // namespace Services
} // namespace Velmar

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define VELMAR_CRC_HARDWARE __attribute__((target("pclmul,sse2")))

namespace Velmar {
namespace Services {

namespace {

bool present()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
}

// The message is folded 16 bytes at a time, in the bit-reflected order of the polynomial: a block
// a number of bits ahead of the next one is replaced by its two 64-bit halves times x to that
// distance (and 32 more, which the constants' form takes back) modulo the polynomial. Each
// constant is x^n mod P, bit-reversed and shifted up one bit.
constexpr std::uint64_t kX544 = 0x154442bd4; // fold by four blocks (512 bits), low half
constexpr std::uint64_t kX480 = 0x1c6e41596; // high half
constexpr std::uint64_t kX160 = 0x1751997d0; // fold by one block (128 bits), low half
constexpr std::uint64_t kX96 = 0x0ccaa009e; // high half

VELMAR_CRC_HARDWARE inline __m128i fold(__m128i block, __m128i constants, __m128i next)
{
    const __m128i low = _mm_clmulepi64_si128(block, constants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(block, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

VELMAR_CRC_HARDWARE inline __m128i load(const unsigned char* data)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
}

// At least 64 bytes.
VELMAR_CRC_HARDWARE std::uint32_t foldedCrc32(std::uint32_t crc, const unsigned char* data, std::size_t length)
{
    const __m128i byFour = _mm_set_epi64x(static_cast<long long>(kX480), static_cast<long long>(kX544));
    const __m128i byOne = _mm_set_epi64x(static_cast<long long>(kX96), static_cast<long long>(kX160));
    // The register (zlib keeps it inverted) enters as the first 32 bits of the message.
    __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(~crc)));
    __m128i x1 = load(data + 16);
    __m128i x2 = load(data + 32);
    __m128i x3 = load(data + 48);
    data += 64;
    length -= 64;
    while (length >= 64) {
        x0 = fold(x0, byFour, load(data));
        x1 = fold(x1, byFour, load(data + 16));
        x2 = fold(x2, byFour, load(data + 32));
        x3 = fold(x3, byFour, load(data + 48));
        data += 64;
        length -= 64;
    }
    x1 = fold(x0, byOne, x1);
    x2 = fold(x1, byOne, x2);
    x3 = fold(x2, byOne, x3);
    while (length >= 16) {
        x3 = fold(x3, byOne, load(data));
        data += 16;
        length -= 16;
    }
    // The last block stands for all that came before: its CRC from a register of zero (zlib's
    // start value inverted), then the bytes that are left.
    alignas(16) unsigned char last[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), x3);
    crc = zlibCrc32(0xFFFFFFFFu, last, sizeof last);
    return zlibCrc32(crc, data, length);
}

} // namespace

bool Crc32HardwareOn()
{
    static const bool there = present();
    return there && gAllowed.load(std::memory_order_relaxed);
}

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Below a few blocks the table is as quick.
    if (length >= 256 && Crc32HardwareOn())
        return foldedCrc32(crc, bytes, length);
    return zlibCrc32(crc, bytes, length);
}

} // namespace Services
} // namespace Velmar

#else

namespace Velmar {
namespace Services {

bool Crc32HardwareOn()
{
    return false;
}

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t length)
{
    return zlibCrc32(crc, static_cast<const unsigned char*>(data), length);
}

} // namespace Services
} // namespace Velmar

#endif
