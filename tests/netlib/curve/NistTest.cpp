#include "netlib/CryptNist.h"

#include "../common/HexBytes.h"
#include "../common/StepToEnd.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using NetlibTest::Bytes;
std::string hexOf(const Bytes& bytes)
{
    return NetlibTest::hex(bytes);
}

using NetlibTest::runToEnd;

Bytes ourPublic(CryptNistState* state)
{
    int calls = 0;
    std::uint32_t micro = 0;
    EXPECT_EQ(runToEnd([&] { return CryptNistGenerate(state, nullptr, &micro); }, &calls), 0);
    EXPECT_GT(calls, 2) << "in slices of at most 16 window steps";
    Bytes key(static_cast<std::size_t>(1 + 2 * state->size));
    EXPECT_EQ(CryptNistExport(state, nullptr, 0, key.data(), static_cast<std::int32_t>(key.size())),
              static_cast<std::int32_t>(key.size()));
    return key;
}

} // namespace

TEST(NistCurves, GeneratorsLieOnTheirCurves)
{
    for (std::int32_t group : { kCryptGroupP256, kCryptGroupP384 }) {
        CryptNistState state;
        ASSERT_EQ(CryptNistInit(&state, group), 0);
        Bytes g(static_cast<std::size_t>(1 + 2 * state.size));
        ASSERT_EQ(CryptNistExport(&state, &state.g, 0, g.data(), static_cast<std::int32_t>(g.size())), static_cast<std::int32_t>(g.size()));
        CryptNistPoint imported;
        EXPECT_EQ(CryptNistImport(&imported, g.data(), static_cast<std::int32_t>(g.size())), 0) << group;
    }
    CryptNistState state;
    EXPECT_EQ(CryptNistInit(&state, 0x001D), -1);
}

TEST(NistCurves, EcdhWithLibcryptoBothWays)
{
    for (std::int32_t group : { kCryptGroupP256, kCryptGroupP384 }) {
        auto ours = std::make_unique<CryptNistState>();
        ASSERT_EQ(CryptNistInit(ours.get(), group), 0);
        const Bytes ourKey = ourPublic(ours.get());
        EXPECT_EQ(ourKey.size(), group == kCryptGroupP256 ? 65u : 97u);
        EXPECT_EQ(ourKey[0], 4);

        const char* name = group == kCryptGroupP256 ? "P-256" : "P-384";
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> theirs(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", name), EVP_PKEY_free);
        ASSERT_TRUE(theirs);
        Bytes theirKey(97);
        std::size_t length = 0;
        ASSERT_EQ(EVP_PKEY_get_octet_string_param(theirs.get(), OSSL_PKEY_PARAM_PUB_KEY, theirKey.data(), theirKey.size(), &length), 1);
        theirKey.resize(length);

        // Their derivation with our public key.
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> fromData(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr),
                                                                             EVP_PKEY_CTX_free);
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(name), 0),
            OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<std::uint8_t*>(ourKey.data()), ourKey.size()),
            OSSL_PARAM_construct_end(),
        };
        EVP_PKEY* peerRaw = nullptr;
        ASSERT_EQ(EVP_PKEY_fromdata_init(fromData.get()), 1);
        ASSERT_EQ(EVP_PKEY_fromdata(fromData.get(), &peerRaw, EVP_PKEY_PUBLIC_KEY, params), 1) << "our public key is a valid point";
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> peer(peerRaw, EVP_PKEY_free);
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> derive(EVP_PKEY_CTX_new(theirs.get(), nullptr), EVP_PKEY_CTX_free);
        ASSERT_EQ(EVP_PKEY_derive_init(derive.get()), 1);
        ASSERT_EQ(EVP_PKEY_derive_set_peer(derive.get(), peer.get()), 1);
        Bytes expected(48);
        length = expected.size();
        ASSERT_EQ(EVP_PKEY_derive(derive.get(), expected.data(), &length), 1);
        expected.resize(length);

        // Ours with their public key.
        CryptNistPoint point;
        ASSERT_EQ(CryptNistImport(&point, theirKey.data(), static_cast<std::int32_t>(theirKey.size())), 0);
        ASSERT_EQ(runToEnd([&] { return CryptNistCompute(ours.get(), &point, nullptr); }), 0);
        Bytes secret(static_cast<std::size_t>(ours->size));
        ASSERT_EQ(CryptNistExport(ours.get(), nullptr, 1, secret.data(), ours->size), ours->size);
        EXPECT_EQ(hexOf(secret), hexOf(expected)) << name;

        // Q = G: the secret is our own public x.
        ASSERT_EQ(runToEnd([&] { return CryptNistCompute(ours.get(), &ours->g, nullptr); }), 0);
        CryptNistExport(ours.get(), nullptr, 1, secret.data(), ours->size);
        EXPECT_EQ(hexOf(secret), hexOf(Bytes(ourKey.begin() + 1, ourKey.begin() + 1 + ours->size)));
        std::uint8_t small[8];
        EXPECT_EQ(CryptNistExport(ours.get(), nullptr, 0, small, sizeof small), -1);
    }
}

TEST(NistCurves, PeerPointsAreChecked)
{
    CryptNistState state;
    ASSERT_EQ(CryptNistInit(&state, kCryptGroupP256), 0);
    Bytes g(65);
    CryptNistExport(&state, &state.g, 0, g.data(), 65);
    CryptNistPoint point;
    Bytes offCurve = g;
    offCurve[64] ^= 1;
    Bytes notFour = g;
    notFour[0] = 3;
    Bytes zeros(65, 0);
    zeros[0] = 4;
    Bytes xAboveP = g;
    for (int i = 1; i <= 32; ++i)
        xAboveP[static_cast<std::size_t>(i)] = 0xFF;
    struct Case {
        Bytes bytes;
        const char* what;
    } cases[] = {
        { offCurve, "off the curve" },
        { notFour, "first byte not 4" },
        { zeros, "04 and zeros (infinity)" },
        { xAboveP, "x >= p" },
        { Bytes(g.begin(), g.end() - 1), "wrong length" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(CryptNistImport(&point, c.bytes.data(), static_cast<std::int32_t>(c.bytes.size())), -1) << c.what;
    // A point that was never imported is refused by the computation too.
    CryptNistPoint bad;
    bad.x = state.g.x;
    BigNumSetInt(&bad.y, 5);
    EXPECT_EQ(CryptNistCompute(&state, &bad, nullptr), -1);
}
