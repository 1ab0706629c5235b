#include "netlib/Rsa.h"
#include "netlib/WexoLib.h"
#include "netlib/WexonetMem.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

std::atomic<bool> gRefuseRsaTables { false };

} // namespace

void* WexonetMemAlloc(std::int32_t size, std::int32_t tag, std::int32_t, void*)
{
    if (size <= 0 || (gRefuseRsaTables && tag == WexoLibTag('c', 'r', 's', 'a')))
        return nullptr;
    return std::malloc(static_cast<std::size_t>(size));
}

void WexonetMemFree(void* pointer, std::int32_t, std::int32_t, void*)
{
    std::free(pointer);
}

namespace {

using Bytes = std::vector<std::uint8_t>;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Context = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

Bytes parameter(const EVP_PKEY* key, const char* name)
{
    BIGNUM* value = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &value), 1) << name;
    Bytes bytes(static_cast<std::size_t>(BN_num_bytes(value)));
    BN_bn2bin(value, bytes.data());
    BN_free(value);
    return bytes;
}

// Keys are slow to make: one per size for the whole run.
const EVP_PKEY* keyOf(unsigned bits)
{
    static std::map<unsigned, Key> keys;
    auto found = keys.find(bits);
    if (found == keys.end())
        found = keys.emplace(bits, Key(EVP_RSA_gen(bits), EVP_PKEY_free)).first;
    return found->second.get();
}

Bytes modulusOf(const EVP_PKEY* key)
{
    return parameter(key, OSSL_PKEY_PARAM_RSA_N);
}

void setPublic(RsaWork* work, const EVP_PKEY* key)
{
    const Bytes n = modulusOf(key);
    const Bytes e = parameter(key, OSSL_PKEY_PARAM_RSA_E);
    ASSERT_EQ(RsaSetPublicKey(work, n.data(), static_cast<std::int32_t>(n.size()), e.data(), static_cast<std::int32_t>(e.size())), 0);
}

void setPrivate(RsaWork* work, const EVP_PKEY* key)
{
    const Bytes p = parameter(key, OSSL_PKEY_PARAM_RSA_FACTOR1);
    const Bytes q = parameter(key, OSSL_PKEY_PARAM_RSA_FACTOR2);
    const Bytes dP = parameter(key, OSSL_PKEY_PARAM_RSA_EXPONENT1);
    const Bytes dQ = parameter(key, OSSL_PKEY_PARAM_RSA_EXPONENT2);
    const Bytes qInv = parameter(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
    auto length = [](const Bytes& b) { return static_cast<std::int32_t>(b.size()); };
    ASSERT_EQ(RsaSetPrivateKey(work, static_cast<std::int32_t>(modulusOf(key).size()), p.data(), length(p), q.data(), length(q),
                               dP.data(), length(dP), dQ.data(), length(dQ), qInv.data(), length(qInv)),
              0);
}

// The DigestInfo of SHA-256 followed by the hash of `message`.
Bytes sha256DigestInfo(const std::string& message)
{
    Bytes info = { 0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20 };
    std::uint8_t hash[32];
    unsigned int length = 0;
    EVP_Digest(message.data(), message.size(), hash, &length, EVP_sha256(), nullptr);
    info.insert(info.end(), hash, hash + 32);
    return info;
}

std::unique_ptr<RsaWork> newWork()
{
    return std::make_unique<RsaWork>();
}

} // namespace

TEST(Rsa, KeyLengthsAreChecked)
{
    auto work = newWork();
    const Bytes e = { 1, 0, 1 };
    Bytes modulus(517, 0xC5);
    EXPECT_EQ(RsaSetPublicKey(work.get(), modulus.data(), 63, e.data(), 3), -1);
    EXPECT_EQ(RsaSetPublicKey(work.get(), modulus.data(), 64, e.data(), 3), 0);
    EXPECT_EQ(RsaSetPublicKey(work.get(), modulus.data(), 516, e.data(), 3), 0);
    EXPECT_EQ(RsaSetPublicKey(work.get(), modulus.data(), 517, e.data(), 3), -1);
    EXPECT_EQ(RsaSetPublicKey(work.get(), modulus.data(), 64, e.data(), 0), -2);
    EXPECT_EQ(RsaSetPublicKey(work.get(), modulus.data(), 64, modulus.data(), 517), -2);

    // Data longer than k - 11 and raw blocks longer than k are refused, never written past the block.
    ASSERT_EQ(RsaSetPublicKey(work.get(), modulus.data(), 64, e.data(), 3), 0);
    const Bytes data(100, 7);
    EXPECT_EQ(RsaLoadEncryptBlock(work.get(), data.data(), 54), -1);
    EXPECT_EQ(RsaLoadSignBlock(work.get(), data.data(), 54), -1);
    EXPECT_EQ(RsaLoadRawBlock(work.get(), data.data(), 65), -1);
    EXPECT_EQ(RsaLoadEncryptBlock(work.get(), data.data(), 53), 0);
    const Bytes part(517, 1);
    EXPECT_EQ(RsaSetPrivateKey(work.get(), 128, part.data(), 517, part.data(), 4, part.data(), 4, part.data(), 4, part.data(), 4), -1);
    EXPECT_EQ(RsaSetPrivateKey(work.get(), 600, part.data(), 4, part.data(), 4, part.data(), 4, part.data(), 4, part.data(), 4), -1);
}

TEST(Rsa, PublicOperationStepsOneExponentBitEach)
{
    const EVP_PKEY* key = keyOf(2048);
    auto work = newWork();
    setPublic(work.get(), key);
    const Bytes block(256, 0x11);
    ASSERT_EQ(RsaLoadRawBlock(work.get(), block.data(), 256), 0);
    EXPECT_EQ(RsaRun(work.get(), 10), 1);
    EXPECT_EQ(RsaRun(work.get(), 10), 0);
    EXPECT_EQ(work->calls, 17u);
    const Bytes stepped(work->block, work->block + 256);
    EXPECT_EQ(RsaRun(work.get(), 10), 0) << "a finished operation stays finished";

    ASSERT_EQ(RsaLoadRawBlock(work.get(), block.data(), 256), 0);
    EXPECT_EQ(RsaRun(work.get(), 0), 0) << "no budget: all in one call";
    EXPECT_EQ(Bytes(work->block, work->block + 256), stepped);
}

TEST(Rsa, EncryptionOpensWithLibcrypto)
{
    for (unsigned bits : { 1024u, 2048u, 3072u, 4096u }) {
        const EVP_PKEY* key = keyOf(bits);
        auto work = newWork();
        setPublic(work.get(), key);
        const std::int32_t k = work->keySize;
        const std::string secret = "pre-master secret of 48 bytes, more or less....";
        Bytes previous;
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(RsaLoadEncryptBlock(work.get(), reinterpret_cast<const std::uint8_t*>(secret.data()),
                                          static_cast<std::int32_t>(secret.size())),
                      0);
            EXPECT_EQ(work->block[0], 0);
            EXPECT_EQ(work->block[1], 2);
            for (std::int32_t i = 2; i < k - static_cast<std::int32_t>(secret.size()) - 1; ++i)
                ASSERT_NE(work->block[i], 0) << "padding byte " << i;
            EXPECT_EQ(work->block[k - secret.size() - 1], 0);
            ASSERT_EQ(RsaRun(work.get(), 0), 0);
            Bytes cipher(work->block, work->block + k);
            EXPECT_NE(cipher, previous) << "random padding";
            previous = cipher;

            Context context(EVP_PKEY_CTX_new(const_cast<EVP_PKEY*>(key), nullptr), EVP_PKEY_CTX_free);
            ASSERT_EQ(EVP_PKEY_decrypt_init(context.get()), 1);
            EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING);
            Bytes plain(static_cast<std::size_t>(k));
            std::size_t length = plain.size();
            ASSERT_EQ(EVP_PKEY_decrypt(context.get(), plain.data(), &length, cipher.data(), cipher.size()), 1) << bits;
            EXPECT_EQ(std::string(plain.begin(), plain.begin() + static_cast<long>(length)), secret) << bits;
        }
    }
}

TEST(Rsa, SignaturesBothWays)
{
    const std::string message = "the handshake transcript";
    const Bytes info = sha256DigestInfo(message);
    for (unsigned bits : { 1024u, 2048u }) {
        const EVP_PKEY* key = keyOf(bits);
        // Ours, with the CRT key in slices, verifies with libcrypto.
        auto work = newWork();
        setPrivate(work.get(), key);
        const std::int32_t k = work->keySize;
        ASSERT_EQ(RsaLoadSignBlock(work.get(), info.data(), static_cast<std::int32_t>(info.size())), 0);
        std::int32_t result = 1;
        int calls = 0;
        while (result == 1 && calls < 100000) {
            result = RsaRun(work.get(), 16);
            ++calls;
        }
        ASSERT_EQ(result, 0);
        EXPECT_GT(calls, 2);
        const Bytes signature(work->block, work->block + k);
        Context verify(EVP_PKEY_CTX_new(const_cast<EVP_PKEY*>(key), nullptr), EVP_PKEY_CTX_free);
        ASSERT_EQ(EVP_PKEY_verify_init(verify.get()), 1);
        EVP_PKEY_CTX_set_rsa_padding(verify.get(), RSA_PKCS1_PADDING);
        EVP_PKEY_CTX_set_signature_md(verify.get(), EVP_sha256());
        EXPECT_EQ(EVP_PKEY_verify(verify.get(), signature.data(), signature.size(), info.data() + 19, 32), 1) << bits;

        // libcrypto's, opened with the public key, is 00 01 FF .. FF 00 DigestInfo hash.
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sign(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        ASSERT_EQ(EVP_DigestSignInit(sign.get(), nullptr, EVP_sha256(), nullptr, const_cast<EVP_PKEY*>(key)), 1);
        Bytes theirs(static_cast<std::size_t>(k));
        std::size_t length = theirs.size();
        ASSERT_EQ(EVP_DigestSign(sign.get(), theirs.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                                 message.size()),
                  1);
        auto pub = newWork();
        setPublic(pub.get(), key);
        ASSERT_EQ(RsaLoadRawBlock(pub.get(), theirs.data(), static_cast<std::int32_t>(length)), 0);
        ASSERT_EQ(RsaRun(pub.get(), 0), 0);
        Bytes expected = { 0x00, 0x01 };
        expected.insert(expected.end(), static_cast<std::size_t>(k) - 3 - info.size(), 0xFF);
        expected.push_back(0x00);
        expected.insert(expected.end(), info.begin(), info.end());
        EXPECT_EQ(Bytes(pub->block, pub->block + k), expected) << bits;
    }
}

TEST(Rsa, MissingWindowTableNeverGivesReady)
{
    // CRT halves of a 2048-bit key have exponents above 512 bits: a window of 6 and its table.
    const EVP_PKEY* key = keyOf(2048);
    auto work = newWork();
    setPrivate(work.get(), key);
    const Bytes info = sha256DigestInfo("x");
    ASSERT_EQ(RsaLoadSignBlock(work.get(), info.data(), static_cast<std::int32_t>(info.size())), 0);
    gRefuseRsaTables = true;
    EXPECT_EQ(RsaRun(work.get(), 0), -1);
    EXPECT_EQ(RsaRun(work.get(), 0), -1);
    gRefuseRsaTables = false;
    // Loading again starts afresh.
    ASSERT_EQ(RsaLoadSignBlock(work.get(), info.data(), static_cast<std::int32_t>(info.size())), 0);
    EXPECT_EQ(RsaRun(work.get(), 0), 0);
}
