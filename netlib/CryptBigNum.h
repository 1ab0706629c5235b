#pragma once
// The networking library's signed integers of fixed capacity: 129 32-bit words (4,128 bits),
// least significant first. Results that would need more words drop the carry out of the last one;
// imports above 516 bytes are refused.

#include <cstdint>

constexpr std::int32_t kBigNumWords = 129;
constexpr std::int32_t kBigNumMaxBytes = 4 * kBigNumWords;

struct CryptBigNum {
    std::uint32_t words[kBigNumWords];
    std::int32_t used; // at least 1
    std::int32_t sign; // 0 non-negative, anything else negative
};

void BigNumZero(CryptBigNum* n, std::int32_t used);
void BigNumSetInt(CryptBigNum* n, std::uint32_t value);
void BigNumCopy(CryptBigNum* destination, const CryptBigNum* source);
// Big-endian bytes; `used` -1 takes the count from the length. The word count, or -1 (and zero)
// above 516 bytes.
std::int32_t BigNumFromBytes(CryptBigNum* n, std::int32_t used, const std::uint8_t* bytes, std::int32_t length);
// Little-endian bytes (the words as stored); -1 (and zero) above 516 bytes.
std::int32_t BigNumFromRaw(CryptBigNum* n, const std::uint8_t* bytes, std::int32_t length);
// The low `length` bytes, big-endian.
void BigNumToBytes(const CryptBigNum* n, std::uint8_t* output, std::int32_t length);
// min(length, 4 × used) bytes of the words as stored.
void BigNumToRaw(const CryptBigNum* n, std::uint8_t* output, std::int32_t length);
std::int32_t BigNumByteSize(const CryptBigNum* n);
std::int32_t BigNumBitLength(const CryptBigNum* n);
std::int32_t BigNumTestBit(const CryptBigNum* n, std::int32_t bit);
void BigNumSetBit(CryptBigNum* n, std::int32_t bit);
void BigNumAnd(CryptBigNum* output, const CryptBigNum* a, const CryptBigNum* b);
void BigNumXor(CryptBigNum* output, const CryptBigNum* a, const CryptBigNum* b);
void BigNumShiftLeft1(CryptBigNum* n);
// Refuses (leaves the number unchanged) a result above 4,128 bits.
void BigNumShiftLeft(CryptBigNum* n, std::int32_t bits);
void BigNumShiftRight(CryptBigNum* n, std::int32_t bits);
void BigNumIncrement(CryptBigNum* n);
void BigNumDecrement(CryptBigNum* n);
// 1, 0 or -1 by magnitude.
std::int32_t BigNumCompare(const CryptBigNum* a, const CryptBigNum* b);
void BigNumAddMagnitude(CryptBigNum* output, const CryptBigNum* a, const CryptBigNum* b);
// |a| - |b| for |a| >= |b|.
void BigNumSubMagnitude(CryptBigNum* output, const CryptBigNum* a, const CryptBigNum* b);
void BigNumSubtract(CryptBigNum* output, const CryptBigNum* a, const CryptBigNum* b);
// a += b.
void BigNumAdd(CryptBigNum* a, const CryptBigNum* b);
void BigNumMultiply(CryptBigNum* output, const CryptBigNum* a, const CryptBigNum* b);
// Remainder (never negative) and quotient of a / b, either output may be null; -1 for b = 0.
std::int32_t BigNumDivide(const CryptBigNum* a, const CryptBigNum* b, CryptBigNum* remainder, CryptBigNum* quotient);
// (a + b) mod m for a and b below m.
void BigNumModAdd(CryptBigNum* output, const CryptBigNum* a, const CryptBigNum* b, const CryptBigNum* modulus);
// (a × b) mod m, non-negative.
void BigNumModMultiply(CryptBigNum* output, const CryptBigNum* a, const CryptBigNum* b, const CryptBigNum* modulus);
// a := a^-1 mod m, for an odd or even m; -1 (a unchanged) when a has no inverse (a = 0 among
// them) or m is not above 1.
std::int32_t BigNumModInverse(CryptBigNum* a, const CryptBigNum* modulus);
