#include "netlib/CryptBigNum.h"

#include <cstring>

namespace {

constexpr std::int32_t kBits = 32 * kBigNumWords;
// A product of two numbers of full capacity, and the normalised dividend one word above it.
constexpr std::int32_t kWideWords = 2 * kBigNumWords + 1;

// Words at and above `used` are kept zero by every operation, so each loop runs over the used words
// only and a result clears just the words its operands could not reach.

std::int32_t usedOf(const CryptBigNum* n)
{
    return n->used < 1 ? 1 : (n->used > kBigNumWords ? kBigNumWords : n->used);
}

std::int32_t largerUsed(const CryptBigNum* a, const CryptBigNum* b)
{
    const std::int32_t ua = usedOf(a);
    const std::int32_t ub = usedOf(b);
    return ua > ub ? ua : ub;
}

// Words that hold a sum of numbers of `count` words.
std::int32_t withCarry(std::int32_t count)
{
    return count + 1 < kBigNumWords ? count + 1 : kBigNumWords;
}

// The count of significant words of words[0 .. count), 0 for zero.
std::int32_t significant(const std::uint32_t* words, std::int32_t count)
{
    while (count > 0 && words[count - 1] == 0)
        --count;
    return count;
}

void clearFrom(CryptBigNum* n, std::int32_t from)
{
    if (from < kBigNumWords)
        std::memset(n->words + from, 0, sizeof(std::uint32_t) * static_cast<std::size_t>(kBigNumWords - from));
}

bool isZero(const CryptBigNum* n)
{
    return significant(n->words, usedOf(n)) == 0;
}

std::uint32_t addWords(std::uint32_t* out, const std::uint32_t* a, const std::uint32_t* b, std::int32_t count)
{
    std::uint64_t carry = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        carry += static_cast<std::uint64_t>(a[i]) + b[i];
        out[i] = static_cast<std::uint32_t>(carry);
        carry >>= 32;
    }
    return static_cast<std::uint32_t>(carry);
}

// a - b over the low `count` words, wrapping; the borrow out of the top.
std::uint32_t subWords(std::uint32_t* out, const std::uint32_t* a, const std::uint32_t* b, std::int32_t count)
{
    std::uint32_t borrow = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint64_t d = static_cast<std::uint64_t>(a[i]) - b[i] - borrow;
        out[i] = static_cast<std::uint32_t>(d);
        borrow = static_cast<std::uint32_t>(d >> 63);
    }
    return borrow;
}

int compareWords(const std::uint32_t* a, const std::uint32_t* b, std::int32_t count)
{
    for (std::int32_t i = count - 1; i >= 0; --i)
        if (a[i] != b[i])
            return a[i] > b[i] ? 1 : -1;
    return 0;
}

// A wrapping subtraction of the full capacity: a borrow out of the used words runs through to the top.
void subtractWrapping(CryptBigNum* out, const CryptBigNum* a, const CryptBigNum* b, std::int32_t count)
{
    if (subWords(out->words, a->words, b->words, count)) {
        for (std::int32_t i = count; i < kBigNumWords; ++i)
            out->words[i] = 0xFFFFFFFFu;
        count = kBigNumWords;
    }
    clearFrom(out, count);
    out->used = count;
}

// The used count from an upper bound of it; a zero loses its sign.
void finish(CryptBigNum* n, std::int32_t top)
{
    const std::int32_t count = significant(n->words, top < kBigNumWords ? top : kBigNumWords);
    n->used = count > 0 ? count : 1;
    if (count == 0)
        n->sign = 0;
}

std::uint32_t shiftLeftWords(std::uint32_t* out, const std::uint32_t* in, std::int32_t count, std::int32_t bits)
{
    if (bits == 0) {
        std::memmove(out, in, sizeof(std::uint32_t) * static_cast<std::size_t>(count));
        return 0;
    }
    const std::uint32_t carry = count > 0 ? in[count - 1] >> (32 - bits) : 0;
    for (std::int32_t i = count - 1; i > 0; --i)
        out[i] = (in[i] << bits) | (in[i - 1] >> (32 - bits));
    if (count > 0)
        out[0] = in[0] << bits;
    return carry;
}

std::int32_t leadingZeros(std::uint32_t word)
{
    std::int32_t n = 0;
    while (!(word & 0x80000000u)) {
        word <<= 1;
        ++n;
    }
    return n;
}

// Long division of u (uCount words) by v (vCount significant words, vCount >= 1): remainder into r
// (vCount words), quotient into q (uCount - vCount + 1 words) when asked for. Word by word, with the
// divisor normalised so that each trial quotient is off by at most two.
void divideWords(const std::uint32_t* u, std::int32_t uCount, const std::uint32_t* v, std::int32_t vCount,
                 std::uint32_t* q, std::uint32_t* r)
{
    uCount = significant(u, uCount);
    if (uCount < vCount) {
        for (std::int32_t i = 0; i < vCount; ++i)
            r[i] = i < uCount ? u[i] : 0;
        return;
    }
    if (vCount == 1) {
        std::uint64_t rest = 0;
        for (std::int32_t i = uCount - 1; i >= 0; --i) {
            const std::uint64_t part = (rest << 32) | u[i];
            if (q)
                q[i] = static_cast<std::uint32_t>(part / v[0]);
            rest = part % v[0];
        }
        r[0] = static_cast<std::uint32_t>(rest);
        return;
    }
    const std::int32_t shift = leadingZeros(v[vCount - 1]);
    std::uint32_t vn[kBigNumWords];
    std::uint32_t un[kWideWords + 1];
    shiftLeftWords(vn, v, vCount, shift);
    un[uCount] = shiftLeftWords(un, u, uCount, shift);
    const std::uint64_t base = 1ull << 32;
    const std::uint64_t top = vn[vCount - 1];
    const std::uint64_t next = vn[vCount - 2];
    for (std::int32_t j = uCount - vCount; j >= 0; --j) {
        const std::uint64_t numerator = (static_cast<std::uint64_t>(un[j + vCount]) << 32) | un[j + vCount - 1];
        std::uint64_t estimate = numerator / top;
        std::uint64_t rest = numerator % top;
        while (estimate >= base || estimate * next > ((rest << 32) | un[j + vCount - 2])) {
            --estimate;
            rest += top;
            if (rest >= base)
                break;
        }
        // un[j ..] -= estimate × vn
        std::uint64_t carry = 0;
        std::uint32_t borrow = 0;
        for (std::int32_t i = 0; i < vCount; ++i) {
            const std::uint64_t product = estimate * vn[i] + carry;
            carry = product >> 32;
            const std::uint64_t d = static_cast<std::uint64_t>(un[i + j]) - static_cast<std::uint32_t>(product) - borrow;
            un[i + j] = static_cast<std::uint32_t>(d);
            borrow = static_cast<std::uint32_t>(d >> 63);
        }
        const std::uint64_t d = static_cast<std::uint64_t>(un[j + vCount]) - carry - borrow;
        un[j + vCount] = static_cast<std::uint32_t>(d);
        if (d >> 63) {
            // One too many: add the divisor back.
            --estimate;
            un[j + vCount] += addWords(un + j, un + j, vn, vCount);
        }
        if (q)
            q[j] = static_cast<std::uint32_t>(estimate);
    }
    if (shift == 0) {
        std::memcpy(r, un, sizeof(std::uint32_t) * static_cast<std::size_t>(vCount));
    } else {
        for (std::int32_t i = 0; i < vCount; ++i)
            r[i] = (un[i] >> shift) | (un[i + 1] << (32 - shift));
    }
}

// out (aCount + bCount words) := a × b.
void multiplyWords(std::uint32_t* out, const std::uint32_t* a, std::int32_t aCount, const std::uint32_t* b,
                   std::int32_t bCount)
{
    std::memset(out, 0, sizeof(std::uint32_t) * static_cast<std::size_t>(aCount + bCount));
    for (std::int32_t i = 0; i < aCount; ++i) {
        std::uint64_t carry = 0;
        const std::uint64_t ai = a[i];
        for (std::int32_t j = 0; j < bCount; ++j) {
            carry += ai * b[j] + out[i + j];
            out[i + j] = static_cast<std::uint32_t>(carry);
            carry >>= 32;
        }
        out[i + bCount] = static_cast<std::uint32_t>(carry);
    }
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
    finish(n, n->used);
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
    finish(n, n->used);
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
    const std::int32_t count = significant(n->words, usedOf(n));
    if (count == 0)
        return 0;
    return 32 * count - leadingZeros(n->words[count - 1]);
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
    const std::int32_t count = largerUsed(a, b);
    for (std::int32_t i = 0; i < count; ++i)
        output->words[i] = a->words[i] & b->words[i];
    clearFrom(output, count);
    output->sign = 0;
    finish(output, count);
}

void BigNumXor(CryptBigNum* output, const CryptBigNum* a, const CryptBigNum* b)
{
    const std::int32_t count = largerUsed(a, b);
    for (std::int32_t i = 0; i < count; ++i)
        output->words[i] = a->words[i] ^ b->words[i];
    clearFrom(output, count);
    output->sign = 0;
    finish(output, count);
}

void BigNumShiftLeft1(CryptBigNum* n)
{
    BigNumShiftLeft(n, 1);
}

void BigNumShiftLeft(CryptBigNum* n, std::int32_t bits)
{
    if (bits <= 0 || isZero(n))
        return;
    const std::int32_t length = BigNumBitLength(n);
    if (length + static_cast<std::int64_t>(bits) > kBits)
        return;
    const std::int32_t top = (length + bits + 31) / 32;
    const std::int32_t wordShift = bits / 32;
    const std::int32_t bitShift = bits % 32;
    for (std::int32_t i = top - 1; i >= 0; --i) {
        const std::int32_t from = i - wordShift;
        std::uint32_t value = from >= 0 ? n->words[from] << bitShift : 0;
        if (bitShift && from - 1 >= 0)
            value |= n->words[from - 1] >> (32 - bitShift);
        n->words[i] = value;
    }
    finish(n, top);
}

void BigNumShiftRight(CryptBigNum* n, std::int32_t bits)
{
    if (bits <= 0)
        return;
    if (bits >= BigNumBitLength(n)) {
        BigNumZero(n, 1);
        return;
    }
    const std::int32_t count = usedOf(n);
    const std::int32_t wordShift = bits / 32;
    const std::int32_t bitShift = bits % 32;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t from = i + wordShift;
        std::uint32_t value = from < count ? n->words[from] >> bitShift : 0;
        if (bitShift && from + 1 < count)
            value |= n->words[from + 1] << (32 - bitShift);
        n->words[i] = value;
    }
    finish(n, count);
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
    return compareWords(a->words, b->words, largerUsed(a, b));
}

void BigNumAddMagnitude(CryptBigNum* output, const CryptBigNum* a, const CryptBigNum* b)
{
    const std::int32_t count = withCarry(largerUsed(a, b));
    addWords(output->words, a->words, b->words, count);
    clearFrom(output, count);
    output->sign = 0;
    finish(output, count);
}

void BigNumSubMagnitude(CryptBigNum* output, const CryptBigNum* a, const CryptBigNum* b)
{
    subtractWrapping(output, a, b, largerUsed(a, b));
    output->sign = 0;
    finish(output, output->used);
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
    const std::int32_t count = largerUsed(a, b);
    if (negativeA == negativeB) {
        addWords(a->words, a->words, b->words, withCarry(count));
        a->sign = negativeA;
        finish(a, withCarry(count));
        return;
    }
    if (compareWords(a->words, b->words, count) >= 0) {
        subWords(a->words, a->words, b->words, count);
        a->sign = negativeA;
    } else {
        subWords(a->words, b->words, a->words, count);
        a->sign = negativeB;
    }
    finish(a, count);
}

void BigNumMultiply(CryptBigNum* output, const CryptBigNum* a, const CryptBigNum* b)
{
    // Words past the capacity are dropped.
    std::uint32_t product[2 * kBigNumWords];
    const std::int32_t aCount = usedOf(a);
    const std::int32_t bCount = usedOf(b);
    multiplyWords(product, a->words, aCount, b->words, bCount);
    const std::int32_t count = aCount + bCount < kBigNumWords ? aCount + bCount : kBigNumWords;
    const std::int32_t sign = (a->sign != 0) != (b->sign != 0);
    std::memcpy(output->words, product, sizeof(std::uint32_t) * static_cast<std::size_t>(count));
    clearFrom(output, count);
    output->sign = sign;
    finish(output, count);
}

std::int32_t BigNumDivide(const CryptBigNum* a, const CryptBigNum* b, CryptBigNum* remainder, CryptBigNum* quotient)
{
    const std::int32_t bCount = significant(b->words, usedOf(b));
    if (bCount == 0)
        return -1;
    const std::int32_t aCount = usedOf(a);
    std::uint32_t r[kBigNumWords] = {};
    std::uint32_t q[kBigNumWords] = {};
    divideWords(a->words, aCount, b->words, bCount, q, r);
    const bool negativeA = a->sign != 0 && !isZero(a);
    if (negativeA && significant(r, bCount) != 0)
        subWords(r, b->words, r, bCount);
    const std::int32_t quotientSign = negativeA != (b->sign != 0);
    if (quotient) {
        std::memcpy(quotient->words, q, sizeof q);
        quotient->sign = quotientSign;
        finish(quotient, aCount);
    }
    if (remainder) {
        std::memcpy(remainder->words, r, sizeof r);
        remainder->sign = 0;
        finish(remainder, bCount);
    }
    return 0;
}

void BigNumModAdd(CryptBigNum* output, const CryptBigNum* a, const CryptBigNum* b, const CryptBigNum* modulus)
{
    // One subtraction of m at most: a and b are below it.
    const std::int32_t used = largerUsed(a, b);
    const std::int32_t count = withCarry(used > usedOf(modulus) ? used : usedOf(modulus));
    std::uint32_t r[kBigNumWords];
    const std::uint32_t carry = addWords(r, a->words, b->words, count);
    if (carry || compareWords(r, modulus->words, count) >= 0)
        subWords(r, r, modulus->words, count);
    std::memcpy(output->words, r, sizeof(std::uint32_t) * static_cast<std::size_t>(count));
    clearFrom(output, count);
    output->sign = 0;
    finish(output, count);
}

void BigNumModMultiply(CryptBigNum* output, const CryptBigNum* a, const CryptBigNum* b, const CryptBigNum* modulus)
{
    const std::int32_t mCount = significant(modulus->words, usedOf(modulus));
    if (mCount == 0) {
        BigNumZero(output, 1);
        return;
    }
    // |a| × (|b| mod m), reduced mod m; a negative product is then m minus that.
    std::uint32_t reduced[kBigNumWords];
    divideWords(b->words, usedOf(b), modulus->words, mCount, nullptr, reduced);
    const std::int32_t aCount = usedOf(a);
    std::uint32_t product[kWideWords];
    multiplyWords(product, a->words, aCount, reduced, mCount);
    std::uint32_t r[kBigNumWords];
    divideWords(product, aCount + mCount, modulus->words, mCount, nullptr, r);
    const bool negate = (a->sign != 0) != (b->sign != 0);
    if (negate && significant(r, mCount) != 0)
        subWords(r, modulus->words, r, mCount);
    std::memcpy(output->words, r, sizeof(std::uint32_t) * static_cast<std::size_t>(mCount));
    clearFrom(output, mCount);
    output->sign = 0;
    finish(output, mCount);
}

namespace {

// The extended Euclidean algorithm, for the even moduli the binary form cannot take: a's remainder
// r and m walk down to their greatest common divisor, t tracking the factor of a in each.
std::int32_t inverseByEuclid(CryptBigNum* a, const CryptBigNum* modulus)
{
    CryptBigNum m;
    BigNumCopy(&m, modulus);
    m.sign = 0;
    CryptBigNum r0, r1, t0, t1;
    BigNumCopy(&r0, &m);
    BigNumDivide(a, &m, &r1, nullptr); // never negative: a negative a is taken mod m
    BigNumSetInt(&t0, 0);
    BigNumSetInt(&t1, 1);
    while (!isZero(&r1)) {
        CryptBigNum quotient, remainder, product, next;
        BigNumDivide(&r0, &r1, &remainder, &quotient);
        BigNumMultiply(&product, &quotient, &t1);
        BigNumSubtract(&next, &t0, &product);
        r0 = r1;
        r1 = remainder;
        t0 = t1;
        t1 = next;
    }
    if (BigNumBitLength(&r0) != 1)
        return -1; // a and m share a factor
    if (t0.sign != 0)
        BigNumAdd(&t0, &m);
    BigNumCopy(a, &t0);
    return 0;
}

} // namespace

std::int32_t BigNumModInverse(CryptBigNum* a, const CryptBigNum* modulus)
{
    if (BigNumBitLength(modulus) < 2)
        return -1;
    // The binary form needs an odd modulus.
    if (!(modulus->words[0] & 1))
        return inverseByEuclid(a, modulus);
    const std::uint32_t* m = modulus->words;
    const std::int32_t mCount = significant(m, usedOf(modulus));
    // u and v stay below m; x1 and x2 too, and x + m needs one word more.
    const std::int32_t count = withCarry(mCount);
    std::uint32_t u[kBigNumWords] = {};
    std::uint32_t v[kBigNumWords] = {};
    divideWords(a->words, usedOf(a), m, mCount, nullptr, u);
    if (significant(u, mCount) == 0)
        return -1;
    std::memcpy(v, m, sizeof(std::uint32_t) * static_cast<std::size_t>(mCount));
    std::uint32_t x1[kBigNumWords] = { 1 };
    std::uint32_t x2[kBigNumWords] = {};
    auto isOne = [mCount](const std::uint32_t* n) { return n[0] == 1 && significant(n + 1, mCount - 1) == 0; };
    auto isZero = [mCount](const std::uint32_t* n) { return significant(n, mCount) == 0; };
    auto shiftRight1 = [mCount](std::uint32_t* n) {
        for (std::int32_t i = 0; i + 1 < mCount; ++i)
            n[i] = (n[i] >> 1) | (n[i + 1] << 31);
        n[mCount - 1] >>= 1;
    };
    // Halves x (mod m): an odd x has m added first, which the carry may carry past the top.
    auto halve = [m, count](std::uint32_t* x) {
        std::uint32_t carry = 0;
        if (x[0] & 1)
            carry = addWords(x, x, m, count);
        for (std::int32_t i = 0; i < count; ++i) {
            const std::uint32_t next = i + 1 < count ? x[i + 1] : carry;
            x[i] = (x[i] >> 1) | (next << 31);
        }
    };
    // x := x - y (mod m), both below m.
    auto subtractModulo = [m, count](std::uint32_t* x, const std::uint32_t* y) {
        if (compareWords(x, y, count) < 0)
            addWords(x, x, m, count);
        subWords(x, x, y, count);
    };
    while (!isOne(u) && !isOne(v)) {
        if (isZero(u) || isZero(v))
            return -1; // no inverse: a and m share a factor
        while (!(u[0] & 1)) {
            shiftRight1(u);
            halve(x1);
        }
        while (!(v[0] & 1)) {
            shiftRight1(v);
            halve(x2);
        }
        if (compareWords(u, v, mCount) >= 0) {
            subWords(u, u, v, mCount);
            subtractModulo(x1, x2);
        } else {
            subWords(v, v, u, mCount);
            subtractModulo(x2, x1);
        }
    }
    std::uint32_t result[kBigNumWords];
    std::memcpy(result, isOne(u) ? x1 : x2, sizeof result);
    if (a->sign != 0 && significant(result, count) != 0)
        subWords(result, m, result, count);
    std::memcpy(a->words, result, sizeof result);
    a->sign = 0;
    finish(a, count);
    return 0;
}
