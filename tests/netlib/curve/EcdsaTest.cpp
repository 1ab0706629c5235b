#include "netlib/CryptNist.h"

#include "../common/HexBytes.h"
#include "../common/StepToEnd.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using NetlibTest::Bytes;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

using NetlibTest::runToEnd;

Bytes sha256(const std::string& message)
{
    Bytes digest(32);
    unsigned int length = 0;
    EVP_Digest(message.data(), message.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

Bytes toBytes(const CryptBigNum& n, int size)
{
    Bytes bytes(static_cast<std::size_t>(size));
    BigNumToBytes(&n, bytes.data(), size);
    return bytes;
}

// A libcrypto key from our public point.
Key libcryptoPublic(const char* name, const Bytes& point)
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr),
                                                                        EVP_PKEY_CTX_free);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(name), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<std::uint8_t*>(point.data()), point.size()),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(context.get());
    EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params);
    return Key(key, EVP_PKEY_free);
}

} // namespace

TEST(Ecdsa, SignaturesBothWaysWithLibcrypto)
{
    const Bytes digest = sha256("server key exchange");
    for (std::int32_t group : { kCryptGroupP256, kCryptGroupP384 }) {
        const char* name = group == kCryptGroupP256 ? "P-256" : "P-384";
        auto ours = std::make_unique<CryptNistState>();
        ASSERT_EQ(CryptNistInit(ours.get(), group), 0);
        ASSERT_EQ(runToEnd([&] { return CryptNistGenerate(ours.get(), nullptr, nullptr); }), 0);
        Bytes ourPoint(static_cast<std::size_t>(1 + 2 * ours->size));
        CryptNistExport(ours.get(), nullptr, 0, ourPoint.data(), static_cast<std::int32_t>(ourPoint.size()));
        const CryptNistPoint ourPublic = ours->result;

        // Ours verifies with libcrypto.
        CryptBigNum signature[2];
        const CryptBigNum d = ours->d;
        ASSERT_EQ(runToEnd([&] {
                      return CryptNistSign(ours.get(), &d, digest.data(), static_cast<std::int32_t>(digest.size()), signature, nullptr);
                  }),
                  0);
        std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
        const Bytes r = toBytes(signature[0], ours->size), s = toBytes(signature[1], ours->size);
        ECDSA_SIG_set0(sig.get(), BN_bin2bn(r.data(), static_cast<int>(r.size()), nullptr),
                       BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr));
        unsigned char* der = nullptr;
        const int derLength = i2d_ECDSA_SIG(sig.get(), &der);
        Key pub = libcryptoPublic(name, ourPoint);
        ASSERT_TRUE(pub);
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> verify(EVP_PKEY_CTX_new(pub.get(), nullptr), EVP_PKEY_CTX_free);
        ASSERT_EQ(EVP_PKEY_verify_init(verify.get()), 1);
        EXPECT_EQ(EVP_PKEY_verify(verify.get(), der, static_cast<std::size_t>(derLength), digest.data(), digest.size()), 1) << name;
        OPENSSL_free(der);

        // Ours verifies our own, and refuses a changed digest and out-of-range r and s.
        EXPECT_EQ(runToEnd([&] { return CryptNistVerify(ours.get(), &ourPublic, digest.data(), 32, signature, nullptr); }), 0);
        Bytes other = digest;
        other[0] ^= 1;
        EXPECT_EQ(runToEnd([&] { return CryptNistVerify(ours.get(), &ourPublic, other.data(), 32, signature, nullptr); }), -1);
        CryptBigNum bad[2] = { signature[0], signature[1] };
        BigNumZero(&bad[0], 1);
        EXPECT_EQ(CryptNistVerify(ours.get(), &ourPublic, digest.data(), 32, bad, nullptr), -1) << "r = 0";
        bad[0] = ours->n;
        EXPECT_EQ(CryptNistVerify(ours.get(), &ourPublic, digest.data(), 32, bad, nullptr), -1) << "r = n";
        bad[0] = signature[0];
        BigNumZero(&bad[1], 1);
        EXPECT_EQ(CryptNistVerify(ours.get(), &ourPublic, digest.data(), 32, bad, nullptr), -1) << "s = 0";

        // libcrypto's verifies with ours.
        Key theirs(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", name), EVP_PKEY_free);
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> sign(EVP_PKEY_CTX_new(theirs.get(), nullptr), EVP_PKEY_CTX_free);
        ASSERT_EQ(EVP_PKEY_sign_init(sign.get()), 1);
        Bytes theirSig(200);
        std::size_t length = theirSig.size();
        ASSERT_EQ(EVP_PKEY_sign(sign.get(), theirSig.data(), &length, digest.data(), digest.size()), 1);
        const unsigned char* at = theirSig.data();
        std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> decoded(d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(length)),
                                                                      ECDSA_SIG_free);
        const BIGNUM* tr = nullptr;
        const BIGNUM* ts = nullptr;
        ECDSA_SIG_get0(decoded.get(), &tr, &ts);
        Bytes rb(static_cast<std::size_t>(ours->size)), sb(static_cast<std::size_t>(ours->size));
        BN_bn2binpad(tr, rb.data(), ours->size);
        BN_bn2binpad(ts, sb.data(), ours->size);
        CryptBigNum theirSignature[2];
        BigNumFromBytes(&theirSignature[0], -1, rb.data(), ours->size);
        BigNumFromBytes(&theirSignature[1], -1, sb.data(), ours->size);
        Bytes theirPoint(97);
        ASSERT_EQ(EVP_PKEY_get_octet_string_param(theirs.get(), OSSL_PKEY_PARAM_PUB_KEY, theirPoint.data(), theirPoint.size(), &length), 1);
        CryptNistPoint theirPublic;
        ASSERT_EQ(CryptNistImport(&theirPublic, theirPoint.data(), static_cast<std::int32_t>(length)), 0);
        EXPECT_EQ(runToEnd([&] { return CryptNistVerify(ours.get(), &theirPublic, digest.data(), 32, theirSignature, nullptr); }), 0)
            << name;
    }
}
