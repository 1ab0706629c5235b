#include "netlib/CryptMD5.h"
#include "netlib/CryptMurmur3.h"
#include "netlib/CryptSHA1.h"
#include "netlib/HashType.h"
#include "netlib/Sha2.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::string hex(const std::uint8_t* bytes, std::size_t length)
{
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += "0123456789abcdef"[bytes[i] >> 4];
        text += "0123456789abcdef"[bytes[i] & 0xF];
    }
    return text;
}

// A whole digest through the hash table, the input fed in the given pieces.
std::string digestOf(std::int32_t type, const std::string& data, const std::vector<std::size_t>& pieces = {})
{
    const HashTypeT* hash = HashTypeFind(type);
    alignas(8) std::uint8_t state[kHashStateSize];
    hash->init(state, hash->digestLength);
    std::size_t at = 0;
    for (std::size_t piece : pieces) {
        hash->update(state, data.data() + at, static_cast<std::uint32_t>(piece));
        at += piece;
    }
    hash->update(state, data.data() + at, static_cast<std::uint32_t>(data.size() - at));
    std::uint8_t out[64];
    hash->final(state, out, sizeof out);
    return hex(out, static_cast<std::size_t>(hash->digestLength));
}

const EVP_MD* referenceOf(std::int32_t type)
{
    switch (type) {
    case 2:
        return EVP_md5();
    case 3:
        return EVP_sha1();
    case 4:
        return EVP_sha224();
    case 5:
        return EVP_sha256();
    case 6:
        return EVP_sha384();
    default:
        return EVP_sha512();
    }
}

std::string referenceDigest(std::int32_t type, const std::string& data)
{
    std::uint8_t out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out, &length, referenceOf(type), nullptr);
    return hex(out, length);
}

} // namespace

TEST(Digest, PublishedVectors)
{
    const std::string million(1000000, 'a');
    const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const std::string twoBlocks512 = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopq"
                                     "klmnopqrlmnopqrsmnopqrstnopqrstu";
    struct Case {
        std::int32_t type;
        std::string data;
        const char* expected;
    } cases[] = {
        { 2, "", "d41d8cd98f00b204e9800998ecf8427e" },
        { 2, "a", "0cc175b9c0f1b6a831c399e269772661" },
        { 2, "abc", "900150983cd24fb0d6963f7d28e17f72" },
        { 2, "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
        { 2, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b" },
        { 2, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f" },
        { 2, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
          "57edf4a22be3c955ac49da2e2107b67a" },
        { 3, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d" },
        { 3, twoBlocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1" },
        { 3, million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f" },
        { 4, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7" },
        { 5, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { 5, twoBlocks, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { 5, million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
        { 6, "abc", "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7" },
        { 7, "abc", "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
                    "454d4423643ce80e2a9ac94fa54ca49f" },
        { 7, twoBlocks512, "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433a"
                           "c7d329eeb6dd26545e96e55b874be909" },
        { 7, million, "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31b"
                      "eb009c5c2c49aa2e4eadb217ad8cc09b" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(digestOf(c.type, c.data), c.expected) << "type " << c.type << " of " << c.data.size() << " bytes";
}

TEST(Digest, RandomPiecesMatchLibcrypto)
{
    std::mt19937 random(180);
    std::vector<std::size_t> lengths = { 0, 1, 55, 56, 63, 64, 65, 111, 112, 119, 120, 127, 128, 129 };
    for (int i = 0; i < 60; ++i)
        lengths.push_back(random() % 1001);
    for (std::size_t length : lengths) {
        std::string data(length, '\0');
        for (char& c : data)
            c = static_cast<char>(random());
        std::vector<std::size_t> pieces;
        for (std::size_t left = length; left > 0;) {
            const std::size_t piece = random() % (left + 1);
            if (random() % 4 == 0)
                break;
            pieces.push_back(piece);
            left -= piece;
        }
        for (std::int32_t type = 2; type <= 7; ++type)
            ASSERT_EQ(digestOf(type, data, pieces), referenceDigest(type, data)) << "type " << type << ", " << length << " bytes";
    }
}

TEST(Digest, OutputLengths)
{
    CryptMD5State md5;
    char text[40];
    std::memset(text, 'x', sizeof text);
    CryptMD5Init(&md5);
    CryptMD5Update(&md5, "", -1);
    CryptMD5Final(&md5, text, 33);
    EXPECT_STREQ(text, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(text[33], 'x');

    std::uint8_t raw[20];
    std::memset(raw, 0xEE, sizeof raw);
    CryptMD5Init(&md5);
    CryptMD5Update(&md5, "abc", -1);
    CryptMD5Final(&md5, raw, 16);
    EXPECT_EQ(hex(raw, 16), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(raw[16], 0xEE);

    std::memset(raw, 0xEE, sizeof raw);
    CryptMD5Init(&md5);
    CryptMD5Final(&md5, raw, 8);
    EXPECT_EQ(hex(raw, 9), "d41d8cd98f00b204ee");

    std::memset(raw, 0xEE, sizeof raw);
    CryptMD5Init(&md5);
    CryptMD5Final(&md5, raw, 32); // 32 is not above 32: raw bytes, at most 16
    EXPECT_EQ(hex(raw, 17), "d41d8cd98f00b204e9800998ecf8427eee");

    CryptSHA1State sha1;
    std::memset(raw, 0xEE, sizeof raw);
    CryptSHA1Init(&sha1);
    CryptSHA1Update(&sha1, "abc", 3);
    CryptSHA1Final(&sha1, raw, 10);
    EXPECT_EQ(hex(raw, 11), "a9993e364706816aba3eee");

    Sha2State sha512;
    std::uint8_t wide[64];
    std::memset(wide, 0xEE, sizeof wide);
    Sha2Init(&sha512, 64);
    Sha2Update(&sha512, "abc", 3);
    Sha2Final(&sha512, wide, 16);
    EXPECT_EQ(hex(wide, 17), "ddaf35a193617abacc417349ae204131ee");

    EXPECT_EQ(HashTypeSize(0), -1);
    EXPECT_EQ(HashTypeSize(8), -1);
    EXPECT_EQ(HashTypeSize(5), 32);
    EXPECT_EQ(HashTypeSize(1), 16);
    EXPECT_EQ(HashTypeFind(0), nullptr);
    EXPECT_EQ(HashTypeFind(3)->type, 3);
}

TEST(Digest, TablesAreTheStandardsConstants)
{
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(kCryptMD5Sines[i], static_cast<std::uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0))) << i;
    // SHA-256's words: the first 32 fractional bits of the cube roots of the first 64 primes,
    // which are also the top halves of SHA-512's first 64 words.
    int primes[80];
    for (int n = 2, found = 0; found < 80; ++n) {
        bool prime = true;
        for (int d = 2; d * d <= n; ++d)
            prime = prime && n % d != 0;
        if (prime)
            primes[found++] = n;
    }
    for (int i = 0; i < 64; ++i) {
        const long double root = std::cbrt(static_cast<long double>(primes[i]));
        const std::uint32_t expected = static_cast<std::uint32_t>((root - std::floor(root)) * 4294967296.0L);
        EXPECT_EQ(kSha256Rounds[i], expected) << i;
        EXPECT_EQ(static_cast<std::uint32_t>(kSha512Rounds[i] >> 32), expected) << i;
    }
}

TEST(Murmur3, SeededStartGivesThePublishedVerificationValue)
{
    // The algorithm's verification: keys 0, 0 1, ... of 0 to 255 bytes with seed 256 - n, their
    // hashes hashed with seed 0; the first four bytes little-endian.
    std::uint8_t key[256];
    std::uint8_t hashes[256 * 16];
    for (int n = 0; n < 256; ++n) {
        key[n] = static_cast<std::uint8_t>(n);
        CryptMurmur3State state;
        CryptMurmur3InitSeeded(&state, static_cast<std::uint32_t>(256 - n));
        CryptMurmur3Update(&state, key, static_cast<std::uint32_t>(n));
        CryptMurmur3Final(&state, hashes + 16 * n, 16);
    }
    CryptMurmur3State state;
    CryptMurmur3InitSeeded(&state, 0);
    CryptMurmur3Update(&state, hashes, sizeof hashes);
    std::uint8_t final[16];
    CryptMurmur3Final(&state, final, 16);
    const std::uint32_t verification = final[0] | (final[1] << 8) | (final[2] << 16) | (static_cast<std::uint32_t>(final[3]) << 24);
    EXPECT_EQ(verification, 0x6384BA69u);

    // Splitting the updates changes nothing; a short output is a prefix.
    std::mt19937 random(3);
    std::string data(300, '\0');
    for (char& c : data)
        c = static_cast<char>(random());
    const std::string whole = digestOf(1, data);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(digestOf(1, data, { random() % 20, random() % 40, random() % 17 }), whole);
    CryptMurmur3Init(&state);
    std::uint8_t five[6] = {};
    CryptMurmur3Final(&state, five, 5);
    EXPECT_EQ(hex(five, 5), digestOf(1, "").substr(0, 10));
    EXPECT_EQ(five[5], 0);
}

TEST(Hmac, PublishedVectorsAndLibcrypto)
{
    struct Vector {
        std::string key;
        std::string data;
    } rfc4231[] = {
        { std::string(20, '\x0b'), "Hi There" },
        { "Jefe", "what do ya want for nothing?" },
        { std::string(20, '\xaa'), std::string(50, '\xdd') },
        { "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19",
          std::string(50, '\xcd') },
        { std::string(20, '\x0c'), "Test With Truncation" },
        { std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First" },
        { std::string(131, '\xaa'),
          "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
          "hashed before being used by the HMAC algorithm." },
    };
    auto ours = [](std::int32_t type, const std::string& key, const std::string& data, std::uint32_t outputLength = 64) {
        std::uint8_t out[64];
        EXPECT_EQ(HmacCompute(out, outputLength, data.data(), static_cast<std::uint32_t>(data.size()), key.data(),
                              static_cast<std::uint32_t>(key.size()), type),
                  0);
        return hex(out, std::min<std::size_t>(outputLength, static_cast<std::size_t>(HashTypeSize(type))));
    };
    auto theirs = [](std::int32_t type, const std::string& key, const std::string& data) {
        std::uint8_t out[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        HMAC(referenceOf(type), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
             data.size(), out, &length);
        return hex(out, length);
    };
    EXPECT_EQ(ours(5, rfc4231[0].key, rfc4231[0].data), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(ours(5, rfc4231[1].key, rfc4231[1].data), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(ours(5, rfc4231[5].key, rfc4231[5].data), "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
    EXPECT_EQ(ours(5, rfc4231[6].key, rfc4231[6].data), "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2");
    EXPECT_EQ(ours(5, rfc4231[4].key, rfc4231[4].data, 16), "a3b6167473100ee06e0c796c2955552b");
    for (const Vector& v : rfc4231)
        for (std::int32_t type : { 4, 5, 6, 7 })
            EXPECT_EQ(ours(type, v.key, v.data), theirs(type, v.key, v.data)) << "type " << type;

    // RFC 2202.
    EXPECT_EQ(ours(2, std::string(16, '\x0b'), "Hi There"), "9294727a3638bb1c13f48ef8158bfc9d");
    EXPECT_EQ(ours(2, "Jefe", "what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738");
    EXPECT_EQ(ours(3, std::string(20, '\x0b'), "Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00");
    EXPECT_EQ(ours(3, "Jefe", "what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    EXPECT_EQ(ours(3, std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First"),
              "aa4ae5e15272d00e95705637ce8a3b55ed402112");

    // Keys around the block sizes, against libcrypto.
    std::mt19937 random(4231);
    for (std::size_t keyLength : { 0, 1, 63, 64, 65, 127, 128, 129, 200 }) {
        std::string key(keyLength, '\0');
        for (char& c : key)
            c = static_cast<char>(random());
        for (std::int32_t type = 2; type <= 7; ++type)
            EXPECT_EQ(ours(type, key, "data"), theirs(type, key, "data")) << "type " << type << " key " << keyLength;
    }

    // Two pieces equal their concatenation; an unknown type is refused.
    const HmacDataT pieces[2] = { { "split ", 6 }, { "message", 7 } };
    std::uint8_t listed[32];
    EXPECT_EQ(HmacComputeList(listed, sizeof listed, pieces, 2, "k", 1, 5), 0);
    EXPECT_EQ(hex(listed, 32), ours(5, "k", "split message"));
    EXPECT_EQ(HmacCompute(listed, sizeof listed, "x", 1, "k", 1, 8), -1);
    EXPECT_EQ(HmacCompute(listed, sizeof listed, "x", 1, "k", 1, 0), -1);
}
