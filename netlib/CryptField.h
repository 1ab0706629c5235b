#pragma once
// Arithmetic modulo the curves' odd primes on fixed arrays of 64-bit limbs (least significant
// first) in Montgomery form: a value a is held as a·2^(64N) mod p, always fully reduced, so equal
// values have equal limbs. Multiplication interleaves the product with the reduction word by word
// and has no branch on the values; the generic numbers' long division and copies of 4,128-bit
// records cost a curve step many times over.

#include "netlib/CryptBigNum.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

// One limb of a carry (borrow) chain: the carry in and out are 0 or 1. On x86-64 the intrinsics
// become one adc (sbb) each; the 128-bit form costs several instructions a limb.
inline std::uint64_t CryptLimbAdd(std::uint64_t a, std::uint64_t b, std::uint64_t carry, std::uint64_t* out)
{
#if defined(__x86_64__)
    unsigned long long sum;
    const std::uint64_t carryOut = _addcarry_u64(static_cast<unsigned char>(carry), a, b, &sum);
    *out = sum;
    return carryOut;
#else
    const unsigned __int128 sum = static_cast<unsigned __int128>(a) + b + carry;
    *out = static_cast<std::uint64_t>(sum);
    return static_cast<std::uint64_t>(sum >> 64);
#endif
}

inline std::uint64_t CryptLimbSubtract(std::uint64_t a, std::uint64_t b, std::uint64_t borrow, std::uint64_t* out)
{
#if defined(__x86_64__)
    unsigned long long difference;
    const std::uint64_t borrowOut = _subborrow_u64(static_cast<unsigned char>(borrow), a, b, &difference);
    *out = difference;
    return borrowOut;
#else
    const unsigned __int128 difference = static_cast<unsigned __int128>(a) - b - borrow;
    *out = static_cast<std::uint64_t>(difference);
    return static_cast<std::uint64_t>(difference >> 64) & 1;
#endif
}

template <int N>
struct CryptField {
    using Limbs = std::uint64_t[N];

    std::uint64_t p[N];
    std::uint64_t pInverse; // -p^-1 mod 2^64
    std::uint64_t one[N];   // 1 in Montgomery form: 2^(64N) mod p
    std::uint64_t square[N]; // 2^(128N) mod p, takes a plain value into Montgomery form
    CryptBigNum exponent;   // p - 2, for inversion by Fermat
    bool p256;              // p is the P-256 prime: reduceP256 in place of reduceWith

    explicit CryptField(const CryptBigNum& prime)
    {
        toLimbs(p, prime);
        std::uint64_t inverse = 1;
        for (int i = 0; i < 6; ++i)
            inverse *= 2 - p[0] * inverse;
        pInverse = 0 - inverse;
        CryptBigNum power, remainder;
        BigNumZero(&power, 1);
        BigNumSetBit(&power, 64 * N);
        BigNumDivide(&power, &prime, &remainder, nullptr);
        toLimbs(one, remainder);
        BigNumZero(&power, 1);
        BigNumSetBit(&power, 128 * N);
        BigNumDivide(&power, &prime, &remainder, nullptr);
        toLimbs(square, remainder);
        CryptBigNum two;
        BigNumSetInt(&two, 2);
        BigNumSubtract(&exponent, &prime, &two);
        p256 = isP256();
    }

    // A non-negative number below 2^(64N), as limbs (no reduction).
    static void toLimbs(std::uint64_t* out, const CryptBigNum& number)
    {
        std::uint8_t raw[8 * N] = {};
        BigNumToRaw(&number, raw, 8 * N);
        for (int i = 0; i < N; ++i) {
            std::uint64_t limb = 0;
            for (int k = 7; k >= 0; --k)
                limb = (limb << 8) | raw[8 * i + k];
            out[i] = limb;
        }
    }

    // A number below p into Montgomery form.
    void enter(std::uint64_t* out, const CryptBigNum& number) const
    {
        std::uint64_t plain[N];
        toLimbs(plain, number);
        mul(out, plain, square);
    }

    // Out of Montgomery form into a generic number.
    void leave(CryptBigNum* out, const std::uint64_t* value) const
    {
        std::uint64_t unit[N] = { 1 };
        std::uint64_t plain[N];
        mul(plain, value, unit);
        std::uint8_t raw[8 * N];
        for (int i = 0; i < N; ++i)
            for (int k = 0; k < 8; ++k)
                raw[8 * i + k] = static_cast<std::uint8_t>(plain[i] >> (8 * k));
        BigNumFromRaw(out, raw, 8 * N);
    }

    void mul(std::uint64_t* out, const std::uint64_t* a, const std::uint64_t* b) const
    {
        using Wide = unsigned __int128;
        std::uint64_t t[2 * N + 1];
        for (int j = 0; j < N; ++j)
            t[j] = 0;
        for (int i = 0; i < N; ++i) {
            std::uint64_t carry = 0;
            for (int j = 0; j < N; ++j) {
                const Wide s = static_cast<Wide>(a[j]) * b[i] + t[i + j] + carry;
                t[i + j] = static_cast<std::uint64_t>(s);
                carry = static_cast<std::uint64_t>(s >> 64);
            }
            t[i + N] = carry;
        }
        reduceProduct(out, t);
    }

    // The cross products once, doubled, then the squares of the limbs: about half the
    // multiplications of mul(a, a).
    void sqr(std::uint64_t* out, const std::uint64_t* a) const
    {
        using Wide = unsigned __int128;
        std::uint64_t t[2 * N + 1];
        for (int j = 0; j < 2 * N; ++j)
            t[j] = 0;
        for (int i = 0; i < N - 1; ++i) {
            std::uint64_t carry = 0;
            for (int j = i + 1; j < N; ++j) {
                const Wide s = static_cast<Wide>(a[i]) * a[j] + t[i + j] + carry;
                t[i + j] = static_cast<std::uint64_t>(s);
                carry = static_cast<std::uint64_t>(s >> 64);
            }
            t[i + N] = carry;
        }
        std::uint64_t shifted = 0;
        for (int j = 0; j < 2 * N; ++j) {
            const std::uint64_t limb = t[j];
            t[j] = (limb << 1) | shifted;
            shifted = limb >> 63;
        }
        std::uint64_t carry = 0;
        for (int i = 0; i < N; ++i) {
            const Wide square = static_cast<Wide>(a[i]) * a[i];
            Wide s = static_cast<Wide>(t[2 * i]) + static_cast<std::uint64_t>(square) + carry;
            t[2 * i] = static_cast<std::uint64_t>(s);
            s = static_cast<Wide>(t[2 * i + 1]) + static_cast<std::uint64_t>(square >> 64) + static_cast<std::uint64_t>(s >> 64);
            t[2 * i + 1] = static_cast<std::uint64_t>(s);
            carry = static_cast<std::uint64_t>(s >> 64);
        }
        reduceProduct(out, t);
    }

    void add(std::uint64_t* out, const std::uint64_t* a, const std::uint64_t* b) const
    {
        std::uint64_t s[N];
        std::uint64_t carry = 0;
        for (int i = 0; i < N; ++i)
            carry = CryptLimbAdd(a[i], b[i], carry, &s[i]);
        reduceOnce(out, s, carry);
    }

    void sub(std::uint64_t* out, const std::uint64_t* a, const std::uint64_t* b) const
    {
        std::uint64_t d[N];
        const std::uint64_t borrow = subtract(d, a, b);
        // Below zero: add p back.
        const std::uint64_t mask = 0 - borrow;
        std::uint64_t carry = 0;
        for (int i = 0; i < N; ++i)
            carry = CryptLimbAdd(d[i], p[i] & mask, carry, &out[i]);
    }

    // a^(p-2) = a^-1 (0 for 0), by 4-bit windows over the public exponent.
    void invert(std::uint64_t* out, const std::uint64_t* a) const
    {
        std::uint64_t powers[16][N];
        std::memcpy(powers[0], one, sizeof powers[0]);
        for (int i = 1; i < 16; ++i)
            mul(powers[i], powers[i - 1], a);
        std::uint64_t result[N];
        std::memcpy(result, one, sizeof result);
        const std::int32_t top = (BigNumBitLength(&exponent) + 3) / 4 * 4;
        for (std::int32_t position = top - 4; position >= 0; position -= 4) {
            for (int k = 0; k < 4; ++k)
                sqr(result, result);
            std::uint32_t window = 0;
            for (int k = 3; k >= 0; --k)
                window = (window << 1) | static_cast<std::uint32_t>(BigNumTestBit(&exponent, position + k));
            mul(result, result, powers[window]);
        }
        std::memcpy(out, result, sizeof result);
    }

    static bool isZero(const std::uint64_t* a)
    {
        std::uint64_t any = 0;
        for (int i = 0; i < N; ++i)
            any |= a[i];
        return any == 0;
    }

    static bool equal(const std::uint64_t* a, const std::uint64_t* b) { return std::memcmp(a, b, 8 * N) == 0; }

private:
    // The P-256 prime, whose form lets its reduction shift where others multiply.
    static constexpr std::uint64_t kP256[4] = { 0xffffffffffffffffULL, 0x00000000ffffffffULL, 0ULL, 0xffffffff00000001ULL };

    bool isP256() const
    {
        if constexpr (N != 4)
            return false;
        else
            return std::memcmp(p, kP256, sizeof kP256) == 0;
    }

    // t (2N limbs, below p·2^(64N)) times 2^(-64N) mod p, word by word.
    static inline __attribute__((always_inline)) void reduceWith(const std::uint64_t* prime, std::uint64_t inverse,
                                                                std::uint64_t* t, std::uint64_t* out)
    {
        using Wide = unsigned __int128;
        std::uint64_t top = 0; // the carry out of the limb above the current window
        for (int i = 0; i < N; ++i) {
            const std::uint64_t m = t[i] * inverse;
            std::uint64_t carry = 0;
            for (int j = 0; j < N; ++j) {
                const Wide s = static_cast<Wide>(m) * prime[j] + t[i + j] + carry;
                t[i + j] = static_cast<std::uint64_t>(s);
                carry = static_cast<std::uint64_t>(s >> 64);
            }
            const Wide s = static_cast<Wide>(t[i + N]) + carry + top;
            t[i + N] = static_cast<std::uint64_t>(s);
            top = static_cast<std::uint64_t>(s >> 64);
        }
        finalSubtract(prime, out, t + N, top);
    }

    // reduceWith for the P-256 prime 2^256 - 2^224 + 2^192 + 2^96 - 1: -p^-1 mod 2^64 is 1, so
    // m = t[i], and m·p clears t[i] exactly and adds m·2^96 as two shifts and m·(2^64 - 2^32 + 1)
    // two limbs up: one multiplication a limb in place of four.
    static void reduceP256(std::uint64_t* t, std::uint64_t* out)
    {
        using Wide = unsigned __int128;
        std::uint64_t top = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint64_t m = t[i];
            const Wide high = static_cast<Wide>(m) * kP256[3];
            std::uint64_t carry = CryptLimbAdd(t[i + 1], m << 32, 0, &t[i + 1]);
            carry = CryptLimbAdd(t[i + 2], m >> 32, carry, &t[i + 2]);
            carry = CryptLimbAdd(t[i + 3], static_cast<std::uint64_t>(high), carry, &t[i + 3]);
            carry = CryptLimbAdd(t[i + 4], static_cast<std::uint64_t>(high >> 64), carry, &t[i + 4]);
            top = carry + CryptLimbAdd(t[i + 4], top, 0, &t[i + 4]);
        }
        finalSubtract(kP256, out, t + 4, top);
    }

    void reduceProduct(std::uint64_t* out, std::uint64_t* t) const
    {
        if constexpr (N == 4) {
            if (p256) {
                reduceP256(t, out);
                return;
            }
        }
        reduceWith(p, pInverse, t, out);
    }

    static inline __attribute__((always_inline)) void finalSubtract(const std::uint64_t* prime, std::uint64_t* out,
                                                                   const std::uint64_t* value, std::uint64_t high)
    {
        std::uint64_t d[N];
        const std::uint64_t borrow = subtract(d, value, prime);
        const std::uint64_t keep = 0 - (borrow & ~high & 1);
        for (int i = 0; i < N; ++i)
            out[i] = (value[i] & keep) | (d[i] & ~keep);
    }

    // out = a - b over N limbs; the borrow out of the top (0 or 1).
    static std::uint64_t subtract(std::uint64_t* out, const std::uint64_t* a, const std::uint64_t* b)
    {
        std::uint64_t borrow = 0;
        for (int i = 0; i < N; ++i)
            borrow = CryptLimbSubtract(a[i], b[i], borrow, &out[i]);
        return borrow;
    }

    // value + high·2^(64N), known to be below 2p, reduced below p without a branch.
    void reduceOnce(std::uint64_t* out, const std::uint64_t* value, std::uint64_t high) const
    {
        finalSubtract(p, out, value, high);
    }
};
