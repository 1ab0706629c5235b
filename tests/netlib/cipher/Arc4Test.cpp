#include "netlib/CryptArc4.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

std::string hexUpper(const std::uint8_t* bytes, std::size_t length)
{
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += "0123456789ABCDEF"[bytes[i] >> 4];
        text += "0123456789ABCDEF"[bytes[i] & 0xF];
    }
    return text;
}

// libcrypto's RC4 (the legacy provider) over `data`; empty when RC4 is not available.
std::vector<std::uint8_t> referenceRc4(const std::vector<std::uint8_t>& key, std::vector<std::uint8_t> data)
{
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
    (void)legacy;
    (void)base;
    EVP_CIPHER* rc4 = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    if (!rc4)
        return {};
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    EVP_EncryptInit_ex2(context.get(), rc4, nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_set_key_length(context.get(), static_cast<int>(key.size()));
    EVP_EncryptInit_ex2(context.get(), nullptr, key.data(), nullptr, nullptr);
    int length = 0;
    EVP_EncryptUpdate(context.get(), data.data(), &length, data.data(), static_cast<int>(data.size()));
    EVP_CIPHER_free(rc4);
    return data;
}

} // namespace

TEST(Arc4, PublishedVectorAndDropCounts)
{
    CryptArc4State state;
    std::uint8_t text[] = { 'P', 'l', 'a', 'i', 'n', 't', 'e', 'x', 't' };
    CryptArc4KeySetup(&state, reinterpret_cast<const std::uint8_t*>("Key"), 3, 1);
    CryptArc4Crypt(&state, text, sizeof text);
    EXPECT_EQ(hexUpper(text, sizeof text), "BBF316E8D940AF0AD3");

    // The keystream of RFC 6229's keys at the offsets a drop count skips to (drop count n skips
    // n × 256 bytes from 2 on), against libcrypto's keystream at those offsets.
    const std::vector<std::uint8_t> key = { 0x01, 0x02, 0x03, 0x04, 0x05 };
    const std::vector<std::uint8_t> longKey = { 0x83, 0x32, 0x22, 0x77, 0x2a, 0xd1, 0xe8, 0x97, 0x06, 0x4a, 0x63,
                                                0x43, 0x2c, 0x52, 0x0c, 0x4f };
    for (const auto& k : { key, longKey }) {
        const std::vector<std::uint8_t> stream = referenceRc4(k, std::vector<std::uint8_t>(3072 * 256 + 32));
        if (stream.empty())
            GTEST_SKIP() << "libcrypto's RC4 (legacy provider) is not available";
        struct Case {
            std::int32_t dropCount;
            std::size_t offset;
        } cases[] = { { 1, 0 }, { 0, 0 }, { -5, 0 }, { 2, 512 }, { 3, 768 }, { 12, 3072 }, { 3072, 786432 } };
        for (const Case& c : cases) {
            CryptArc4KeySetup(&state, k.data(), static_cast<std::int32_t>(k.size()), c.dropCount);
            std::uint8_t keystream[32] = {};
            CryptArc4Crypt(&state, keystream, 16);
            CryptArc4Crypt(&state, keystream + 16, 16); // continues where the first call stopped
            EXPECT_EQ(hexUpper(keystream, 32), hexUpper(stream.data() + c.offset, 32)) << "drop count " << c.dropCount;
        }
    }

    CryptArc4KeySetup(&state, key.data(), 0, 1);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(state.permutation[i], i) << "no key: the identity permutation";
}

TEST(Arc4, DecodeSkipsSevenHundredSixtyEightKilobytes)
{
    std::mt19937 random(786432);
    std::vector<std::uint8_t> key(16);
    for (std::uint8_t& b : key)
        b = static_cast<std::uint8_t>(random());
    std::vector<std::uint8_t> data(100);
    for (std::uint8_t& b : data)
        b = static_cast<std::uint8_t>(random());
    std::vector<std::uint8_t> padded(786432, 0);
    padded.insert(padded.end(), data.begin(), data.end());
    const std::vector<std::uint8_t> reference = referenceRc4(key, padded);
    if (reference.empty())
        GTEST_SKIP() << "libcrypto's RC4 (legacy provider) is not available";
    std::vector<std::uint8_t> ours = data;
    EXPECT_EQ(CryptArc4Decode(ours.data(), static_cast<std::int32_t>(ours.size()), key.data(), static_cast<std::int32_t>(key.size())), 0);
    EXPECT_EQ(ours, std::vector<std::uint8_t>(reference.end() - 100, reference.end()));
    CryptArc4Decode(ours.data(), static_cast<std::int32_t>(ours.size()), key.data(), static_cast<std::int32_t>(key.size()));
    EXPECT_EQ(ours, data) << "the same call decodes";
}
