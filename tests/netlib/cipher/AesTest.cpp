#include "netlib/Aes.h"
#include "netlib/AesHardware.h"
#include "netlib/ChaChaPoly.h"

#include "../common/HexBytes.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using NetlibTest::Bytes;
using NetlibTest::fromHex;
using NetlibTest::hex;

Bytes randomBytes(std::mt19937& random, std::size_t length)
{
    Bytes bytes(length);
    for (std::uint8_t& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

using Context = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// libcrypto's AEAD encryption: ciphertext followed by the tag.
Bytes referenceAead(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const Bytes& aad, const Bytes& plain,
                    int tagLength)
{
    Context context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    EVP_EncryptInit_ex(context.get(), cipher, nullptr, key.data(), iv.data());
    int length = 0;
    if (!aad.empty())
        EVP_EncryptUpdate(context.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size()));
    Bytes out(plain.size() + 16);
    EVP_EncryptUpdate(context.get(), out.data(), &length, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(context.get(), out.data() + length, &length);
    out.resize(plain.size());
    Bytes tag(16);
    EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, 16, tag.data());
    out.insert(out.end(), tag.begin(), tag.begin() + tagLength);
    return out;
}

// Each case runs on the portable code and, where the processor has them, on its AES and
// carry-less multiply instructions.
class AesPaths : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        mPrevious = AesHardwareAllow(GetParam());
        if (GetParam() && !AesHardwareOn())
            GTEST_SKIP() << "this processor has no AES or carry-less multiply instructions";
    }
    void TearDown() override { AesHardwareAllow(mPrevious); }

private:
    bool mPrevious = true;
};

INSTANTIATE_TEST_SUITE_P(, AesPaths, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Hardware" : "Portable"; });

} // namespace

TEST(Aes, StandardBlocksAndSchedules)
{
    const Bytes plain = fromHex("00112233445566778899aabbccddeeff");
    struct Case {
        const char* key;
        const char* cipher;
    } cases[] = {
        { "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a" },
        { "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089" },
    };
    for (const Case& c : cases) {
        const Bytes key = fromHex(c.key);
        AesKeySchedule schedule;
        AesKeySetup(&schedule, key.data(), static_cast<std::int32_t>(key.size()), kAesEncrypt);
        EXPECT_EQ(schedule.rounds, key.size() == 16 ? 10 : 14);
        EXPECT_EQ(schedule.keyWords, key.size() / 4);
        std::uint8_t block[16];
        AesEcbEncrypt(&schedule, plain.data(), block);
        EXPECT_EQ(hex(block, 16), c.cipher);
        AesKeySetup(&schedule, key.data(), static_cast<std::int32_t>(key.size()), kAesDecrypt);
        AesDecryptBlock(&schedule, block);
        EXPECT_EQ(hex(block, 16), hex(plain));
    }
    AesKeySchedule schedule;
    const Bytes key24(24, 1);
    AesKeySetup(&schedule, key24.data(), 24, kAesEncrypt);
    EXPECT_EQ(schedule.rounds, 0);

    // The S-boxes are the standard's: inverse in GF(2^8), then the affine map.
    auto multiply = [](int a, int b) {
        int r = 0;
        for (; b; b >>= 1, a = (a << 1) ^ ((a & 0x80) ? 0x11B : 0))
            if (b & 1)
                r ^= a;
        return r;
    };
    for (int a = 0; a < 256; ++a) {
        int inverse = 0;
        for (int b = 1; a && b < 256; ++b)
            if (multiply(a, b) == 1)
                inverse = b;
        int s = inverse;
        for (int k = 1; k < 5; ++k)
            s ^= ((inverse << k) | (inverse >> (8 - k))) & 0xFF;
        s ^= 0x63;
        ASSERT_EQ(kAesSbox[a], s) << a;
        ASSERT_EQ(kAesInverseSbox[s], a) << a;
    }
}

TEST_P(AesPaths, CbcMatchesLibcryptoAndLeavesTheRemainder)
{
    // SP 800-38A F.2.1 and F.2.5, first block.
    const Bytes iv = fromHex("000102030405060708090a0b0c0d0e0f");
    const Bytes plain = fromHex("6bc1bee22e409f96e93d7e117393172a");
    struct Case {
        const char* key;
        const char* cipher;
    } cases[] = {
        { "2b7e151628aed2a6abf7158809cf4f3c", "7649abac8119b246cee98e9b12e9197d" },
        { "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "f58c4c04d6e5f1ba779eabfb5f7bfbd6" },
    };
    for (const Case& c : cases) {
        const Bytes key = fromHex(c.key);
        AesCbcState state;
        AesCbcInit(&state, key.data(), static_cast<std::int32_t>(key.size()), kAesEncrypt, iv.data());
        Bytes buffer = plain;
        AesCbcEncrypt(&state, buffer.data(), 16);
        EXPECT_EQ(hex(buffer), c.cipher);
    }

    std::mt19937 random(38);
    for (int i = 0; i < 40; ++i) {
        const std::size_t keyLength = i % 2 ? 32 : 16;
        const Bytes key = randomBytes(random, keyLength);
        const Bytes vector = randomBytes(random, 16);
        const Bytes data = randomBytes(random, 16 * (1 + random() % (i % 10 == 9 ? 1100 : 20)) + random() % 16);
        const std::size_t whole = data.size() / 16 * 16;

        Context context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
        EVP_EncryptInit_ex(context.get(), keyLength == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc(), nullptr, key.data(),
                           vector.data());
        EVP_CIPHER_CTX_set_padding(context.get(), 0);
        Bytes expected(whole);
        int length = 0;
        EVP_EncryptUpdate(context.get(), expected.data(), &length, data.data(), static_cast<int>(whole));

        // Two calls: the chaining value carries over.
        AesCbcState state;
        AesCbcInit(&state, key.data(), static_cast<std::int32_t>(keyLength), kAesEncrypt, vector.data());
        Bytes buffer = data;
        AesCbcEncrypt(&state, buffer.data(), 16);
        AesCbcEncrypt(&state, buffer.data() + 16, static_cast<std::int32_t>(buffer.size() - 16));
        ASSERT_EQ(hex(buffer.data(), whole), hex(expected));
        ASSERT_EQ(hex(buffer.data() + whole, data.size() - whole), hex(data.data() + whole, data.size() - whole));

        AesCbcInit(&state, key.data(), static_cast<std::int32_t>(keyLength), kAesDecrypt, vector.data());
        AesCbcDecrypt(&state, buffer.data(), static_cast<std::int32_t>(buffer.size()));
        ASSERT_EQ(buffer, data);
    }
}

TEST_P(AesPaths, GcmSpecificationCasesAndLibcrypto)
{
    const Bytes zeroIv(12, 0);
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
        const char* tag;
    } cases[] = {
        { "00000000000000000000000000000000", "", "", "58e2fccefa7e3061367f1d57a4e7455a" },
        { "00000000000000000000000000000000", "00000000000000000000000000000000", "0388dace60b6a392f328c2b971b2fe78",
          "ab6e47d42cec13bdf53a67b21257bddf" },
        { "0000000000000000000000000000000000000000000000000000000000000000", "", "", "530f8afbc74536b9a963b4f1c4cb738b" },
        { "0000000000000000000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
          "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919" },
    };
    for (const Case& c : cases) {
        const Bytes key = fromHex(c.key);
        Bytes buffer = fromHex(c.plain);
        AesGcmState state;
        AesGcmInit(&state, key.data(), static_cast<std::int32_t>(key.size()));
        std::uint8_t tag[16];
        EXPECT_EQ(AesGcmEncrypt(&state, buffer.data(), static_cast<std::int32_t>(buffer.size()), zeroIv.data(), 12, nullptr, 0,
                                tag, 16),
                  static_cast<std::int32_t>(buffer.size()));
        EXPECT_EQ(hex(buffer), c.cipher);
        EXPECT_EQ(hex(tag, 16), c.tag);
    }

    // Cases 3, 4, 15 and 16: the published GCM test vectors' key, IV, data and additional data, against libcrypto.
    const Bytes key128 = fromHex("feffe9928665731c6d6a8f9467308308");
    const Bytes key256 = fromHex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    const Bytes iv = fromHex("cafebabefacedbaddecaf888");
    const Bytes plain = fromHex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24"
                                "49a6b525b16aedf5aa0de657ba637b391aafd255");
    const Bytes aad = fromHex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
    for (const Bytes* key : { &key128, &key256 }) {
        for (bool withAad : { false, true }) {
            const Bytes data(plain.begin(), plain.end() - (withAad ? 4 : 0));
            const Bytes additional = withAad ? aad : Bytes();
            const Bytes expected = referenceAead(key->size() == 16 ? EVP_aes_128_gcm() : EVP_aes_256_gcm(), *key, iv,
                                                 additional, data, 16);
            AesGcmState state;
            AesGcmInit(&state, key->data(), static_cast<std::int32_t>(key->size()));
            Bytes buffer = data;
            Bytes tag(16);
            AesGcmEncrypt(&state, buffer.data(), static_cast<std::int32_t>(buffer.size()), iv.data(), 12, additional.data(),
                          static_cast<std::int32_t>(additional.size()), tag.data(), 16);
            buffer.insert(buffer.end(), tag.begin(), tag.end());
            EXPECT_EQ(hex(buffer), hex(expected));
        }
    }
    {
        const Bytes expectedCase3 = fromHex("42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c"
                                            "7d8f6a5aac84aa051ba30b396a0aac973d58e091473f59854d5c2af327cd64a62cf35abd2ba6fab4");
        AesGcmState state;
        AesGcmInit(&state, key128.data(), 16);
        Bytes buffer = plain;
        Bytes tag(16);
        AesGcmEncrypt(&state, buffer.data(), 64, iv.data(), 12, nullptr, 0, tag.data(), 16);
        buffer.insert(buffer.end(), tag.begin(), tag.end());
        EXPECT_EQ(hex(buffer), hex(expectedCase3));
    }

    // Random lengths, additional data and tags of 16 and 12 bytes.
    std::mt19937 random(800);
    for (int i = 0; i < 60; ++i) {
        const Bytes key = randomBytes(random, i % 2 ? 32 : 16);
        const Bytes nonce = randomBytes(random, 12);
        const Bytes additional = randomBytes(random, random() % 70);
        const Bytes data = randomBytes(random, i % 10 == 9 ? 16384 + random() % 64 : random() % 300);
        const int tagLength = i % 3 ? 16 : 12;
        const Bytes expected = referenceAead(key.size() == 16 ? EVP_aes_128_gcm() : EVP_aes_256_gcm(), key, nonce,
                                             additional, data, tagLength);
        AesGcmState state;
        AesGcmInit(&state, key.data(), static_cast<std::int32_t>(key.size()));
        Bytes buffer = data;
        Bytes tag(static_cast<std::size_t>(tagLength));
        ASSERT_EQ(AesGcmEncrypt(&state, buffer.data(), static_cast<std::int32_t>(buffer.size()), nonce.data(), 12,
                                additional.data(), static_cast<std::int32_t>(additional.size()), tag.data(), tagLength),
                  static_cast<std::int32_t>(data.size()));
        Bytes joined = buffer;
        joined.insert(joined.end(), tag.begin(), tag.end());
        ASSERT_EQ(hex(joined), hex(expected));
        ASSERT_EQ(AesGcmDecrypt(&state, buffer.data(), static_cast<std::int32_t>(buffer.size()), nonce.data(), 12,
                                additional.data(), static_cast<std::int32_t>(additional.size()), tag.data(), tagLength),
                  static_cast<std::int32_t>(data.size()));
        ASSERT_EQ(buffer, data);
    }
}

TEST_P(AesPaths, GcmRefusalsAndForgeries)
{
    const Bytes key(16, 7);
    const Bytes iv(12, 9);
    AesGcmState state;
    AesGcmInit(&state, key.data(), 16);
    const Bytes longIv(16, 1);
    const Bytes shortIv(8, 1);
    const Bytes iv60(60, 1);
    EXPECT_EQ(AesGcmStart(&state, kAesEncrypt, longIv.data(), 16, nullptr, 0), -1);
    EXPECT_EQ(AesGcmStart(&state, kAesEncrypt, shortIv.data(), 8, nullptr, 0), -1);
    EXPECT_EQ(AesGcmStart(&state, kAesEncrypt, iv60.data(), 60, nullptr, 0), -1);
    EXPECT_EQ(AesGcmStart(&state, kAesEncrypt, iv.data(), 12, nullptr, 0), 0);
    std::uint8_t tag17[17];
    EXPECT_EQ(AesGcmFinish(&state, tag17, 17), -1);

    Bytes buffer(40, 0x5A);
    std::uint8_t tag[16];
    ASSERT_EQ(AesGcmEncrypt(&state, buffer.data(), 40, iv.data(), 12, iv.data(), 5, tag, 16), 40);
    const Bytes cipher = buffer;
    for (int bit = 0; bit < 128; bit += 37) {
        std::uint8_t forged[16];
        std::memcpy(forged, tag, 16);
        forged[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
        buffer = cipher;
        EXPECT_EQ(AesGcmDecrypt(&state, buffer.data(), 40, iv.data(), 12, iv.data(), 5, forged, 16), -1);
        EXPECT_EQ(buffer, Bytes(40, 0)) << "a forged text is not handed out";
    }
    buffer = cipher;
    EXPECT_EQ(AesGcmDecrypt(&state, buffer.data(), 40, iv.data(), 12, iv.data(), 4, tag, 16), -1) << "other additional data";
    buffer = cipher;
    EXPECT_EQ(AesGcmDecrypt(&state, buffer.data(), 40, iv.data(), 12, iv.data(), 5, tag, 0), -1) << "no tag";
    EXPECT_EQ(AesGcmDecrypt(&state, buffer.data(), -1, iv.data(), 12, iv.data(), 5, tag, 16), -1);
    EXPECT_EQ(AesGcmEncrypt(&state, buffer.data(), 40, longIv.data(), 16, nullptr, 0, tag, 16), 0);
}

// Data given in pieces: each call's last part shorter than a block is padded for GHASH and the
// next call starts a new counter block, on both paths alike.
TEST(AesGcm, PiecesGiveTheSameOnBothPaths)
{
    if (!AesHardwareOn())
        GTEST_SKIP() << "this processor has no AES or carry-less multiply instructions";
    std::mt19937 random(3802);
    for (int i = 0; i < 30; ++i) {
        const Bytes key = randomBytes(random, i % 2 ? 32 : 16);
        const Bytes iv = randomBytes(random, 12);
        const Bytes additional = randomBytes(random, random() % 150);
        const Bytes data = randomBytes(random, random() % 2000);
        std::vector<std::size_t> cuts;
        for (std::size_t at = 0; at < data.size();) {
            at += std::min<std::size_t>(data.size() - at, random() % 200);
            cuts.push_back(at);
        }
        std::string results[2];
        for (bool hardware : { false, true }) {
            const bool previous = AesHardwareAllow(hardware);
            for (std::int32_t direction : { kAesEncrypt, kAesDecrypt }) {
                AesGcmState state;
                AesGcmInit(&state, key.data(), static_cast<std::int32_t>(key.size()));
                ASSERT_EQ(AesGcmStart(&state, direction, iv.data(), 12, additional.data(),
                                      static_cast<std::int32_t>(additional.size())),
                          0);
                Bytes buffer = data;
                std::size_t from = 0;
                for (std::size_t to : cuts) {
                    AesGcmUpdate(&state, buffer.data() + from, buffer.data() + from, static_cast<std::int32_t>(to - from));
                    from = to;
                }
                std::uint8_t tag[16];
                ASSERT_EQ(AesGcmFinish(&state, tag, 16), 0);
                results[hardware] += hex(buffer) + ":" + hex(tag, 16) + ";";
            }
            AesHardwareAllow(previous);
        }
        ASSERT_EQ(results[1], results[0]) << i;
    }
}

TEST(ChaChaPoly, RfcVectorsAndLibcrypto)
{
    const std::string sunscreen = "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
                                  "future, sunscreen would be it.";
    const Bytes plain(sunscreen.begin(), sunscreen.end());

    // RFC 8439 2.4.2: the keystream from block counter 1.
    Bytes key(32);
    for (int i = 0; i < 32; ++i)
        key[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    const Bytes nonce = fromHex("000000000000004a00000000");
    ChaChaState state;
    ChaChaKeySetup(&state, key.data(), 32);
    ChaChaSetNonce(&state, nonce.data());
    Bytes out(plain.size());
    ChaChaCrypt(&state, out.data(), plain.data(), static_cast<std::int32_t>(plain.size()));
    EXPECT_EQ(hex(out).substr(0, 32), "6e2e359a2568f98041ba0728dd0d6981");
    EXPECT_EQ(hex(out).substr(hex(out).size() - 8), "5e42874d");

    // RFC 8439 2.8.2: the AEAD.
    Bytes aeadKey(32);
    for (int i = 0; i < 32; ++i)
        aeadKey[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x80 + i);
    const Bytes aeadNonce = fromHex("070000004041424344454647");
    const Bytes aad = fromHex("50515253c0c1c2c3c4c5c6c7");
    ChaChaKeySetup(&state, aeadKey.data(), 32);
    Bytes buffer = plain;
    std::uint8_t tag[16];
    EXPECT_EQ(ChaChaPolyEncrypt(&state, buffer.data(), static_cast<std::int32_t>(buffer.size()), aeadNonce.data(), 12,
                                aad.data(), static_cast<std::int32_t>(aad.size()), tag, 16),
              static_cast<std::int32_t>(buffer.size()));
    EXPECT_EQ(hex(buffer).substr(0, 32), "d31a8d34648e60db7b86afbc53ef7ec2");
    EXPECT_EQ(hex(tag, 16), "1ae10b594f09e26a7e902ecbd0600691");
    const Bytes cipher = buffer;
    EXPECT_EQ(ChaChaPolyDecrypt(&state, buffer.data(), static_cast<std::int32_t>(buffer.size()), aeadNonce.data(), 12,
                                aad.data(), static_cast<std::int32_t>(aad.size()), tag, 16),
              static_cast<std::int32_t>(buffer.size()));
    EXPECT_EQ(buffer, plain);
    Bytes changedAad = aad;
    changedAad[3] ^= 1;
    buffer = cipher;
    EXPECT_EQ(ChaChaPolyDecrypt(&state, buffer.data(), static_cast<std::int32_t>(buffer.size()), aeadNonce.data(), 12,
                                changedAad.data(), static_cast<std::int32_t>(changedAad.size()), tag, 16),
              -1);
    EXPECT_EQ(buffer, Bytes(buffer.size(), 0)) << "a forged text is not handed out";

    // Random inputs against libcrypto.
    std::mt19937 random(8439);
    for (int i = 0; i < 60; ++i) {
        const Bytes k = randomBytes(random, 32);
        const Bytes n = randomBytes(random, 12);
        const Bytes additional = randomBytes(random, random() % 50);
        const Bytes data = randomBytes(random, random() % 400);
        const Bytes expected = referenceAead(EVP_chacha20_poly1305(), k, n, additional, data, 16);
        ChaChaKeySetup(&state, k.data(), 32);
        Bytes b = data;
        std::uint8_t t[16];
        ChaChaPolyEncrypt(&state, b.data(), static_cast<std::int32_t>(b.size()), n.data(), 12, additional.data(),
                          static_cast<std::int32_t>(additional.size()), t, 16);
        b.insert(b.end(), t, t + 16);
        ASSERT_EQ(hex(b), hex(expected)) << data.size();
    }
}
