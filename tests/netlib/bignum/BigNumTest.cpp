#include "netlib/CryptBigNum.h"

#include <openssl/bn.h>
#include <openssl/err.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using Ctx = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;

Bn newBn()
{
    return Bn(BN_new(), BN_free);
}

// A random signed number of up to `bits` bits, in both forms.
struct Pair {
    CryptBigNum ours;
    Bn theirs = newBn();
};

Pair randomPair(std::mt19937& random, int bits, bool allowNegative = true)
{
    Pair p;
    const int length = 1 + static_cast<int>(random() % static_cast<unsigned>(bits / 8));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    for (std::uint8_t& b : bytes)
        b = static_cast<std::uint8_t>(random());
    BigNumFromBytes(&p.ours, -1, bytes.data(), length);
    BN_bin2bn(bytes.data(), length, p.theirs.get());
    if (allowNegative && random() % 2 && !BN_is_zero(p.theirs.get())) {
        p.ours.sign = 1;
        BN_set_negative(p.theirs.get(), 1);
    }
    return p;
}

std::string text(const CryptBigNum& n)
{
    std::vector<std::uint8_t> bytes(kBigNumMaxBytes);
    BigNumToBytes(&n, bytes.data(), kBigNumMaxBytes);
    Bn bn(BN_bin2bn(bytes.data(), kBigNumMaxBytes, nullptr), BN_free);
    if (n.sign && !BN_is_zero(bn.get()))
        BN_set_negative(bn.get(), 1);
    char* hex = BN_bn2hex(bn.get());
    std::string result = hex;
    OPENSSL_free(hex);
    return result;
}

std::string text(const BIGNUM* n)
{
    char* hex = BN_bn2hex(n);
    std::string result = hex;
    OPENSSL_free(hex);
    return result;
}

} // namespace

TEST(BigNum, ArithmeticMatchesLibcrypto)
{
    std::mt19937 random(4128);
    Ctx ctx(BN_CTX_new(), BN_CTX_free);
    for (int i = 0; i < 300; ++i) {
        Pair a = randomPair(random, 1024);
        Pair b = randomPair(random, 1024);
        CryptBigNum out;
        Bn expected = newBn();

        CryptBigNum sum = a.ours;
        BigNumAdd(&sum, &b.ours);
        BN_add(expected.get(), a.theirs.get(), b.theirs.get());
        ASSERT_EQ(text(sum), text(expected.get())) << "add";

        BigNumSubtract(&out, &a.ours, &b.ours);
        BN_sub(expected.get(), a.theirs.get(), b.theirs.get());
        ASSERT_EQ(text(out), text(expected.get())) << "subtract";

        BigNumMultiply(&out, &a.ours, &b.ours);
        BN_mul(expected.get(), a.theirs.get(), b.theirs.get(), ctx.get());
        ASSERT_EQ(text(out), text(expected.get())) << "multiply";

        if (BN_is_zero(b.theirs.get()))
            continue;
        CryptBigNum remainder, quotient;
        ASSERT_EQ(BigNumDivide(&a.ours, &b.ours, &remainder, &quotient), 0);
        Bn q = newBn(), r = newBn();
        BN_div(q.get(), r.get(), a.theirs.get(), b.theirs.get(), ctx.get());
        BN_nnmod(r.get(), a.theirs.get(), b.theirs.get(), ctx.get());
        ASSERT_EQ(text(quotient), text(q.get())) << "quotient";
        ASSERT_EQ(text(remainder), text(r.get())) << "remainder";

        // Modular multiplication and inverse with an odd positive modulus.
        Pair m = randomPair(random, 1024, false);
        BN_set_bit(m.theirs.get(), 0);
        BigNumSetBit(&m.ours, 0);
        if (BN_is_one(m.theirs.get()))
            continue;
        BigNumModMultiply(&out, &a.ours, &b.ours, &m.ours);
        BN_mod_mul(expected.get(), a.theirs.get(), b.theirs.get(), m.theirs.get(), ctx.get());
        ASSERT_EQ(text(out), text(expected.get())) << "modular multiply";

        CryptBigNum inverse = a.ours;
        Bn theirInverse(BN_mod_inverse(nullptr, a.theirs.get(), m.theirs.get(), ctx.get()), BN_free);
        const std::int32_t result = BigNumModInverse(&inverse, &m.ours);
        if (theirInverse) {
            ASSERT_EQ(result, 0);
            ASSERT_EQ(text(inverse), text(theirInverse.get())) << "inverse";
        } else {
            ASSERT_EQ(result, -1);
        }
    }
}

TEST(BigNum, InverseModuloAnEvenNumberMatchesLibcrypto)
{
    struct Row {
        std::uint32_t a, m;
        std::int32_t result;
        std::uint32_t inverse;
    } rows[] = {
        { 0xF5, 0x260, 0, 0x21D },
        { 3, 8, 0, 3 },
        { 7, 2, 0, 1 },
        { 4, 8, -1, 4 }, // a shared factor leaves a as it was
        { 0, 8, -1, 0 },
        { 1, 0, -1, 1 },
    };
    for (const Row& row : rows) {
        CryptBigNum a, m;
        BigNumSetInt(&a, row.a);
        BigNumSetInt(&m, row.m);
        EXPECT_EQ(BigNumModInverse(&a, &m), row.result) << row.a << " mod " << row.m;
        EXPECT_EQ(a.words[0], row.inverse) << row.a << " mod " << row.m;
    }

    std::mt19937 random(2);
    Ctx ctx(BN_CTX_new(), BN_CTX_free);
    for (int i = 0; i < 200; ++i) {
        Pair a = randomPair(random, i % 4 ? 512 : 4096);
        Pair m = randomPair(random, i % 4 ? 512 : 4096, false);
        BN_clear_bit(m.theirs.get(), 0);
        m.ours.words[0] &= ~1u;
        if (BN_num_bits(m.theirs.get()) < 2)
            continue;
        CryptBigNum inverse = a.ours;
        Bn theirInverse(BN_mod_inverse(nullptr, a.theirs.get(), m.theirs.get(), ctx.get()), BN_free);
        ERR_clear_error();
        if (theirInverse) {
            ASSERT_EQ(BigNumModInverse(&inverse, &m.ours), 0);
            ASSERT_EQ(text(inverse), text(theirInverse.get()));
        } else {
            ASSERT_EQ(BigNumModInverse(&inverse, &m.ours), -1);
            ASSERT_EQ(text(inverse), text(a.ours));
        }
    }
}

TEST(BigNum, EdgeCases)
{
    CryptBigNum a, b, remainder, quotient;
    BigNumSetInt(&a, 7);
    a.sign = 1;
    BigNumSetInt(&b, 3);
    ASSERT_EQ(BigNumDivide(&a, &b, &remainder, &quotient), 0);
    EXPECT_EQ(remainder.words[0], 2u);
    EXPECT_EQ(remainder.sign, 0);
    BigNumSetInt(&a, 6);
    a.sign = 1;
    BigNumDivide(&a, &b, &remainder, nullptr);
    EXPECT_EQ(remainder.words[0], 0u) << "no remainder stays 0";
    CryptBigNum zero;
    BigNumZero(&zero, 1);
    EXPECT_EQ(BigNumDivide(&a, &zero, &remainder, &quotient), -1);

    CryptBigNum three, seven;
    BigNumSetInt(&three, 3);
    BigNumSetInt(&seven, 7);
    ASSERT_EQ(BigNumModInverse(&three, &seven), 0);
    EXPECT_EQ(three.words[0], 5u);
    EXPECT_EQ(BigNumModInverse(&zero, &seven), -1) << "zero has no inverse";
    CryptBigNum six;
    BigNumSetInt(&six, 6);
    CryptBigNum nine;
    BigNumSetInt(&nine, 9);
    EXPECT_EQ(BigNumModInverse(&six, &nine), -1) << "a shared factor";
    EXPECT_EQ(six.words[0], 6u);

    // A shift past 4,128 bits changes nothing; a right shift past the length gives 0.
    CryptBigNum top;
    BigNumZero(&top, 1);
    BigNumSetBit(&top, 4100);
    const CryptBigNum before = top;
    BigNumShiftLeft(&top, 28);
    EXPECT_EQ(BigNumBitLength(&top), 4101);
    EXPECT_EQ(std::memcmp(&top, &before, sizeof top), 0);
    BigNumShiftLeft(&top, 27);
    EXPECT_EQ(BigNumBitLength(&top), 4128);
    BigNumShiftRight(&top, 5000);
    EXPECT_EQ(BigNumBitLength(&top), 0);

    std::vector<std::uint8_t> tooLong(517, 1);
    EXPECT_EQ(BigNumFromBytes(&top, -1, tooLong.data(), 517), -1);
    EXPECT_EQ(BigNumBitLength(&top), 0);
    EXPECT_EQ(BigNumFromBytes(&top, -1, tooLong.data(), 516), 129);

    // Modular multiplication with a modulus of the full capacity: the doubling needs the carry.
    CryptBigNum modulus, x, y, out;
    std::vector<std::uint8_t> bytes(516, 0xFF);
    bytes[515] = 0xFD;
    BigNumFromBytes(&modulus, -1, bytes.data(), 516);
    bytes[515] = 0xF0;
    BigNumFromBytes(&x, -1, bytes.data(), 516);
    BigNumFromBytes(&y, -1, bytes.data(), 516);
    BigNumModMultiply(&out, &x, &y, &modulus);
    Ctx ctx(BN_CTX_new(), BN_CTX_free);
    Bn m(BN_bin2bn(bytes.data(), 0, nullptr), BN_free);
    bytes[515] = 0xFD;
    BN_bin2bn(bytes.data(), 516, m.get());
    bytes[515] = 0xF0;
    Bn v(BN_bin2bn(bytes.data(), 516, nullptr), BN_free);
    Bn expected = newBn();
    BN_mod_mul(expected.get(), v.get(), v.get(), m.get(), ctx.get());
    EXPECT_EQ(text(out), text(expected.get()));
}

// Division and modular products across the whole capacity: one-word divisors, a divisor whose top
// word is all ones or a single bit (the trial quotient's corrections), operands far wider than the
// modulus and products of two full-capacity numbers.
TEST(BigNum, WideDivisionAndModularProductsMatchLibcrypto)
{
    struct Sizes {
        int aBits, bBits, mBits;
    };
    const Sizes table[] = { { 4128, 4128, 32 }, { 4128, 4128, 64 }, { 4128, 4128, 2048 }, { 4128, 4128, 4128 },
                            { 4128, 64, 1056 }, { 520, 4128, 4100 }, { 256, 256, 256 }, { 33, 4128, 40 } };
    std::mt19937 random(129);
    Ctx ctx(BN_CTX_new(), BN_CTX_free);
    for (const Sizes& s : table) {
        for (int i = 0; i < 40; ++i) {
            Pair a = randomPair(random, s.aBits);
            Pair b = randomPair(random, s.bBits);
            Pair m = randomPair(random, s.mBits, false);
            // Every fourth modulus has a top word of all ones or a lone top bit.
            if (i % 4 == 1 || i % 4 == 2) {
                const int top = BN_num_bits(m.theirs.get()) / 32 * 32;
                for (int bit = top; bit < top + 32 && bit < 4128; ++bit) {
                    if (i % 4 == 1 || bit == top + 31) {
                        BN_set_bit(m.theirs.get(), bit);
                        BigNumSetBit(&m.ours, bit);
                    }
                }
            }
            if (BN_is_zero(m.theirs.get()))
                continue;
            CryptBigNum remainder, quotient, product;
            ASSERT_EQ(BigNumDivide(&a.ours, &m.ours, &remainder, &quotient), 0);
            Bn q = newBn(), r = newBn(), expected = newBn();
            BN_div(q.get(), nullptr, a.theirs.get(), m.theirs.get(), ctx.get());
            BN_nnmod(r.get(), a.theirs.get(), m.theirs.get(), ctx.get());
            ASSERT_EQ(text(quotient), text(q.get())) << s.aBits << "/" << s.mBits;
            ASSERT_EQ(text(remainder), text(r.get())) << s.aBits << "/" << s.mBits;
            BigNumModMultiply(&product, &a.ours, &b.ours, &m.ours);
            BN_mod_mul(expected.get(), a.theirs.get(), b.theirs.get(), m.theirs.get(), ctx.get());
            ASSERT_EQ(text(product), text(expected.get())) << s.aBits << "×" << s.bBits << " mod " << s.mBits;
            // Sums of two residues, up to the full capacity where the carry leaves the top word.
            CryptBigNum x = remainder, y, sum;
            BigNumModMultiply(&y, &b.ours, &b.ours, &m.ours);
            BigNumModAdd(&sum, &x, &y, &m.ours);
            Bn theirSum = newBn();
            BN_mod_mul(expected.get(), b.theirs.get(), b.theirs.get(), m.theirs.get(), ctx.get());
            BN_mod_add(theirSum.get(), r.get(), expected.get(), m.theirs.get(), ctx.get());
            ASSERT_EQ(text(sum), text(theirSum.get())) << "modular sum mod " << s.mBits;
        }
    }
}
