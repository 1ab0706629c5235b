#include "netlib/CryptBigNum.h"

#include <cstring>

namespace {

constexpr std::int32_t kBits = 32 * kBigNumWords;

void trim(CryptBigNum* n)
{
    if (n->used > kBigNumWords)
        n->used = kBigNumWords;
    if (n->used < 1)
        n->used = 1;
    while (n->used > 1 && n->words[n->used - 1] == 0)
        --n->used;
}

bool isZero(const CryptBigNum* n)
{
    for (std::int32_t i = 0; i < n->used; ++i)
        if (n->words[i])
            return false;
    return true;
}

// Words beyond `used` are kept zero, so whole-array loops need no length.
std::uint32_t addWords(std::uint32_t* out, const std::uint32_t* a, const std::uint32_t* b, std::int32_t count = kBigNumWords)
{
    std::uint64_t carry = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        carry += static_cast<std::uint64_t>(a[i]) + b[i];
        out[i] = static_cast<std::uint32_t>(carry);
        carry >>= 32;
    }
    return static_cast<std::uint32_t>(carry);
}

// a - b over the low `count` words (all by default), wrapping.
void subWords(std::uint32_t* out, const std::uint32_t* a, const std::uint32_t* b, std::int32_t count = kBigNumWords)
{
    std::int64_t borrow = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int64_t d = static_cast<std::int64_t>(a[i]) - b[i] - borrow;
        out[i] = static_cast<std::uint32_t>(d);
        borrow = d < 0 ? 1 : 0;
    }
}

int compareWords(const std::uint32_t* a, const std::uint32_t* b, std::int32_t count = kBigNumWords)
{
    for (std::int32_t i = count - 1; i >= 0; --i)
        if (a[i] != b[i])
            return a[i] > b[i] ? 1 : -1;
    return 0;
}

std::uint32_t shiftLeft1Words(std::uint32_t* n, std::int32_t count = kBigNumWords)
{
    std::uint32_t carry = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint32_t next = n[i] >> 31;
        n[i] = (n[i] << 1) | carry;
        carry = next;
    }
    return carry;
}

void finish(CryptBigNum* n)
{
    n->used = kBigNumWords;
    trim(n);
    if (isZero(n))
        n->sign = 0;
}

// r := 2r (mod m), for r < m, over the low `count` words (words above them are zero in r and m);
// the doubling may pass the capacity, which the carry covers.
void doubleModulo(std::uint32_t* r, const std::uint32_t* m, std::int32_t count)
{
    const std::uint32_t carry = shiftLeft1Words(r, count);
    if (carry || compareWords(r, m, count) >= 0)
        subWords(r, r, m, count);
}

void addModulo(std::uint32_t* r, const std::uint32_t* b, const std::uint32_t* m, std::int32_t count)
{
    const std::uint32_t carry = addWords(r, r, b, count);
    if (carry || compareWords(r, m, count) >= 0)
        subWords(r, r, m, count);
}

// Words enough for values below 2 × |m|.
std::int32_t workingWords(const CryptBigNum* m)
{
    return m->used + 1 < kBigNumWords ? m->used + 1 : kBigNumWords;
}

bool testBit(const std::uint32_t* words, std::int32_t bit)
{
    return (words[bit / 32] >> (bit % 32)) & 1;
}

} // namespace

void BigNumZero(CryptBigNum* n, std::int32_t used)
{
    std::memset(n->words, 0, sizeof n->words);
    n->used = used < 1 ? 1 : (used > kBigNumWords ? kBigNumWords : used);
    n->sign = 0;
}

void BigNumSetInt(CryptBigNum* n, std::uint32_t value)
{
    BigNumZero(n, 1);
    n->words[0] = value;
}

void BigNumCopy(CryptBigNum* destination, const CryptBigNum* source)
{
    if (destination != source)
        std::memcpy(destination, source, sizeof *destination);
}

std::int32_t BigNumFromBytes(CryptBigNum* n, std::int32_t used, const std::uint8_t* bytes, std::int32_t length)
{
    if (length < 0 || length > kBigNumMaxBytes) {
        BigNumZero(n, 1);
        return -1;
    }
    const std::int32_t words = (length + 3) / 4;
    BigNumZero(n, used < 0 ? words : used);
    for (std::int32_t i = 0; i < length; ++i) {
        const std::int32_t position = length - 1 - i; // byte significance
        n->words[position / 4] |= static_cast<std::uint32_t>(bytes[i]) << (8 * (position % 4));
    }
    if (n->used < words)
        n->used = words;
    trim(n);
    return words;
}

std::int32_t BigNumFromRaw(CryptBigNum* n, const std::uint8_t* bytes, std::int32_t length)
{
    if (length < 0 || length > kBigNumMaxBytes) {
        BigNumZero(n, 1);
        return -1;
    }
    BigNumZero(n, (length + 3) / 4);
    for (std::int32_t i = 0; i < length; ++i)
        n->words[i / 4] |= static_cast<std::uint32_t>(bytes[i]) << (8 * (i % 4));
    trim(n);
    return (length + 3) / 4;
}

void BigNumToBytes(const CryptBigNum* n, std::uint8_t* output, std::int32_t length)
{
    for (std::int32_t i = 0; i < length; ++i) {
        const std::int32_t position = length - 1 - i;
        output[i] = position < kBigNumMaxBytes ? static_cast<std::uint8_t>(n->words[position / 4] >> (8 * (position % 4))) : 0;
    }
}

void BigNumToRaw(const CryptBigNum* n, std::uint8_t* output, std::int32_t length)
{
    const std::int32_t count = length < 4 * n->used ? length : 4 * n->used;
    for (std::int32_t i = 0; i < count; ++i)
        output[i] = static_cast<std::uint8_t>(n->words[i / 4] >> (8 * (i % 4)));
}

std::int32_t BigNumByteSize(const CryptBigNum* n)
{
    return 4 * n->used;
}

std::int32_t BigNumBitLength(const CryptBigNum* n)
{
    for (std::int32_t i = kBigNumWords - 1; i >= 0; --i) {
        if (n->words[i]) {
            std::int32_t bits = 32;
            while (!(n->words[i] >> (bits - 1)))
                --bits;
            return 32 * i + bits;
        }
    }
    return 0;
}

std::int32_t BigNumTestBit(const CryptBigNum* n, std::int32_t bit)
{
    return bit >= 0 && bit < kBits && testBit(n->words, bit) ? 1 : 0;
}

void BigNumSetBit(CryptBigNum* n, std::int32_t bit)
{
    if (bit < 0 || bit >= kBits)
        return;
    n->words[bit / 32] |= 1u << (bit % 32);
    if (n->used < bit / 32 + 1)
        n->used = bit / 32 + 1;
}

void BigNumAnd(CryptBigNum* output, const CryptBigNum* a, const CryptBigNum* b)
{
    for (std::int32_t i = 0; i < kBigNumWords; ++i)
        output->words[i] = a->words[i] & b->words[i];
    output->sign = 0;
    finish(output);
}

void BigNumXor(CryptBigNum* output, const CryptBigNum* a, const CryptBigNum* b)
{
    for (std::int32_t i = 0; i < kBigNumWords; ++i)
        output->words[i] = a->words[i] ^ b->words[i];
    output->sign = 0;
    finish(output);
}

void BigNumShiftLeft1(CryptBigNum* n)
{
    BigNumShiftLeft(n, 1);
}

void BigNumShiftLeft(CryptBigNum* n, std::int32_t bits)
{
    if (bits <= 0 || isZero(n))
        return;
    if (BigNumBitLength(n) + static_cast<std::int64_t>(bits) > kBits)
        return;
    const std::int32_t wordShift = bits / 32;
    const std::int32_t bitShift = bits % 32;
    for (std::int32_t i = kBigNumWords - 1; i >= 0; --i) {
        const std::int32_t from = i - wordShift;
        std::uint32_t value = from >= 0 ? n->words[from] << bitShift : 0;
        if (bitShift && from - 1 >= 0)
            value |= n->words[from - 1] >> (32 - bitShift);
        n->words[i] = value;
    }
    finish(n);
}

void BigNumShiftRight(CryptBigNum* n, std::int32_t bits)
{
    if (bits <= 0)
        return;
    if (bits >= BigNumBitLength(n)) {
        BigNumZero(n, 1);
        return;
    }
    const std::int32_t wordShift = bits / 32;
    const std::int32_t bitShift = bits % 32;
    for (std::int32_t i = 0; i < kBigNumWords; ++i) {
        const std::int32_t from = i + wordShift;
        std::uint32_t value = from < kBigNumWords ? n->words[from] >> bitShift : 0;
        if (bitShift && from + 1 < kBigNumWords)
            value |= n->words[from + 1] << (32 - bitShift);
        n->words[i] = value;
    }
    finish(n);
}

void BigNumIncrement(CryptBigNum* n)
{
    CryptBigNum one;
    BigNumSetInt(&one, 1);
    BigNumAdd(n, &one);
}

void BigNumDecrement(CryptBigNum* n)
{
    CryptBigNum one;
    BigNumSetInt(&one, 1);
    BigNumSubtract(n, n, &one);
}

std::int32_t BigNumCompare(const CryptBigNum* a, const CryptBigNum* b)
{
    return compareWords(a->words, b->words);
}

void BigNumAddMagnitude(CryptBigNum* output, const CryptBigNum* a, const CryptBigNum* b)
{
    addWords(output->words, a->words, b->words);
    output->sign = 0;
    finish(output);
}

void BigNumSubMagnitude(CryptBigNum* output, const CryptBigNum* a, const CryptBigNum* b)
{
    subWords(output->words, a->words, b->words);
    output->sign = 0;
    finish(output);
}

void BigNumSubtract(CryptBigNum* output, const CryptBigNum* a, const CryptBigNum* b)
{
    CryptBigNum negated;
    BigNumCopy(&negated, b);
    negated.sign = isZero(b) ? 0 : !b->sign;
    CryptBigNum sum;
    BigNumCopy(&sum, a);
    BigNumAdd(&sum, &negated);
    BigNumCopy(output, &sum);
}

void BigNumAdd(CryptBigNum* a, const CryptBigNum* b)
{
    const bool negativeA = a->sign != 0;
    const bool negativeB = b->sign != 0;
    if (negativeA == negativeB) {
        addWords(a->words, a->words, b->words);
        a->sign = negativeA;
    } else if (compareWords(a->words, b->words) >= 0) {
        subWords(a->words, a->words, b->words);
        a->sign = negativeA;
    } else {
        subWords(a->words, b->words, a->words);
        a->sign = negativeB;
    }
    finish(a);
}

void BigNumMultiply(CryptBigNum* output, const CryptBigNum* a, const CryptBigNum* b)
{
    std::uint32_t product[kBigNumWords] = {};
    for (std::int32_t i = 0; i < a->used; ++i) {
        std::uint64_t carry = 0;
        for (std::int32_t j = 0; j < b->used && i + j < kBigNumWords; ++j) {
            carry += static_cast<std::uint64_t>(a->words[i]) * b->words[j] + product[i + j];
            product[i + j] = static_cast<std::uint32_t>(carry);
            carry >>= 32;
        }
        for (std::int32_t k = i + b->used; carry && k < kBigNumWords; ++k) {
            carry += product[k];
            product[k] = static_cast<std::uint32_t>(carry);
            carry >>= 32;
        }
    }
    const std::int32_t sign = (a->sign != 0) != (b->sign != 0);
    std::memcpy(output->words, product, sizeof product);
    output->sign = sign;
    finish(output);
}

std::int32_t BigNumDivide(const CryptBigNum* a, const CryptBigNum* b, CryptBigNum* remainder, CryptBigNum* quotient)
{
    if (isZero(b))
        return -1;
    std::uint32_t r[kBigNumWords] = {};
    std::uint32_t q[kBigNumWords] = {};
    const std::int32_t count = workingWords(b);
    for (std::int32_t bit = BigNumBitLength(a) - 1; bit >= 0; --bit) {
        const std::uint32_t carry = shiftLeft1Words(r, count);
        r[0] |= testBit(a->words, bit) ? 1u : 0u;
        if (carry || compareWords(r, b->words, count) >= 0) {
            subWords(r, r, b->words, count);
            q[bit / 32] |= 1u << (bit % 32);
        }
    }
    const bool negativeA = a->sign != 0 && !isZero(a);
    bool remainderZero = true;
    for (std::uint32_t w : r)
        remainderZero = remainderZero && w == 0;
    if (negativeA && !remainderZero)
        subWords(r, b->words, r);
    const std::int32_t quotientSign = negativeA != (b->sign != 0);
    if (quotient) {
        std::memcpy(quotient->words, q, sizeof q);
        quotient->sign = quotientSign;
        finish(quotient);
    }
    if (remainder) {
        std::memcpy(remainder->words, r, sizeof r);
        remainder->sign = 0;
        finish(remainder);
    }
    return 0;
}

void BigNumModAdd(CryptBigNum* output, const CryptBigNum* a, const CryptBigNum* b, const CryptBigNum* modulus)
{
    std::uint32_t r[kBigNumWords];
    std::memcpy(r, a->words, sizeof r);
    addModulo(r, b->words, modulus->words, kBigNumWords);
    std::memcpy(output->words, r, sizeof r);
    output->sign = 0;
    finish(output);
}

void BigNumModMultiply(CryptBigNum* output, const CryptBigNum* a, const CryptBigNum* b, const CryptBigNum* modulus)
{
    if (isZero(modulus)) {
        BigNumZero(output, 1);
        return;
    }
    CryptBigNum reduced;
    BigNumCopy(&reduced, b);
    reduced.sign = 0;
    if (compareWords(reduced.words, modulus->words) >= 0)
        BigNumDivide(&reduced, modulus, &reduced, nullptr);
    std::uint32_t r[kBigNumWords] = {};
    const std::int32_t count = workingWords(modulus);
    for (std::int32_t bit = BigNumBitLength(a) - 1; bit >= 0; --bit) {
        doubleModulo(r, modulus->words, count);
        if (testBit(a->words, bit))
            addModulo(r, reduced.words, modulus->words, count);
    }
    const bool negate = (a->sign != 0) != (b->sign != 0);
    bool zero = true;
    for (std::uint32_t w : r)
        zero = zero && w == 0;
    if (negate && !zero)
        subWords(r, modulus->words, r);
    std::memcpy(output->words, r, sizeof r);
    output->sign = 0;
    finish(output);
}

std::int32_t BigNumModInverse(CryptBigNum* a, const CryptBigNum* modulus)
{
    // The binary form needs an odd modulus above 1.
    if (!(modulus->words[0] & 1) || BigNumBitLength(modulus) < 2)
        return -1;
    CryptBigNum u;
    BigNumCopy(&u, a);
    u.sign = 0;
    BigNumDivide(&u, modulus, &u, nullptr);
    if (isZero(&u))
        return -1;
    CryptBigNum v;
    BigNumCopy(&v, modulus);
    v.sign = 0;
    std::uint32_t x1[kBigNumWords] = { 1 };
    std::uint32_t x2[kBigNumWords] = {};
    const std::uint32_t* m = modulus->words;
    auto isOne = [](const CryptBigNum& n) { return n.used == 1 && n.words[0] == 1; };
    // Halves x (mod m): an odd x has m added first, which the carry may carry past the top.
    auto halve = [m](std::uint32_t* x) {
        std::uint32_t carry = 0;
        if (x[0] & 1)
            carry = addWords(x, x, m);
        for (std::int32_t i = 0; i < kBigNumWords; ++i) {
            const std::uint32_t next = i + 1 < kBigNumWords ? x[i + 1] : carry;
            x[i] = (x[i] >> 1) | (next << 31);
        }
    };
    while (!isOne(u) && !isOne(v)) {
        if (isZero(&u) || isZero(&v))
            return -1; // no inverse: a and m share a factor
        while (!(u.words[0] & 1)) {
            BigNumShiftRight(&u, 1);
            halve(x1);
        }
        while (!(v.words[0] & 1)) {
            BigNumShiftRight(&v, 1);
            halve(x2);
        }
        if (compareWords(u.words, v.words) >= 0) {
            BigNumSubMagnitude(&u, &u, &v);
            if (compareWords(x1, x2) < 0)
                addWords(x1, x1, m);
            subWords(x1, x1, x2);
        } else {
            BigNumSubMagnitude(&v, &v, &u);
            if (compareWords(x2, x1) < 0)
                addWords(x2, x2, m);
            subWords(x2, x2, x1);
        }
    }
    const std::uint32_t* x = isOne(u) ? x1 : x2;
    const bool negative = a->sign != 0;
    std::uint32_t result[kBigNumWords];
    std::memcpy(result, x, sizeof result);
    if (negative) {
        bool zero = true;
        for (std::uint32_t w : result)
            zero = zero && w == 0;
        if (!zero)
            subWords(result, m, result);
    }
    std::memcpy(a->words, result, sizeof result);
    a->sign = 0;
    finish(a);
    return 0;
}
