#include "netlib/CryptCurveTable.h"
#include "netlib/CryptMont.h"
#include "netlib/CryptNist.h"

#include "../common/HexBytes.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using NetlibTest::Bytes;
using NetlibTest::fromHex;
using NetlibTest::hex;

// A state with a fixed private scalar, clamped as RFC 7748 decodes it.
std::unique_ptr<CryptMontState> withScalar(std::int32_t group, Bytes scalar)
{
    auto state = std::make_unique<CryptMontState>();
    EXPECT_EQ(CryptMontInit(state.get(), group), 0);
    if (group == kCryptGroupX25519) {
        scalar[0] &= 248;
        scalar[31] &= 127;
        scalar[31] |= 64;
    } else {
        scalar[0] &= 252;
        scalar[55] |= 128;
    }
    BigNumFromRaw(&state->scalar, scalar.data(), static_cast<std::int32_t>(scalar.size()));
    return state;
}

// Runs an operation to its end; the number of calls it took.
int finish(const std::function<std::int32_t()>& call, std::int32_t* outcome)
{
    int calls = 0;
    do {
        *outcome = call();
        ++calls;
    } while (*outcome == 1 && calls < 100000);
    return calls;
}

Bytes compute(CryptMontState* state, const Bytes& peerU, std::int32_t* outcome = nullptr)
{
    CryptBigNum peer;
    EXPECT_EQ(CryptMontImport(&peer, peerU.data(), static_cast<std::int32_t>(peerU.size())), 0);
    std::int32_t result = 0;
    finish([&] { return CryptMontCompute(state, &peer, nullptr); }, &result);
    if (outcome)
        *outcome = result;
    if (result != 0)
        return {};
    Bytes secret(static_cast<std::size_t>(state->size));
    EXPECT_EQ(CryptMontExport(state, nullptr, 1, secret.data(), state->size), state->size);
    return secret;
}

Bytes publicKey(CryptMontState* state)
{
    std::int32_t result = 0;
    std::uint32_t micro = 0;
    const int calls = finish([&] { return CryptMontGenerate(state, nullptr, &micro); }, &result);
    EXPECT_EQ(result, 0);
    EXPECT_GT(calls, 16) << "the ladder and the inversion run in slices of at most 16 steps";
    Bytes key(static_cast<std::size_t>(state->size));
    EXPECT_EQ(CryptMontExport(state, nullptr, 0, key.data(), state->size), state->size);
    return key;
}

} // namespace

TEST(X25519, RfcVectors)
{
    struct Case {
        const char* scalar;
        const char* u;
        const char* expected;
    } cases[] = {
        { "a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
          "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
          "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552" },
        // The top bit of this u is set: it is masked before use.
        { "4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
          "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
          "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957" },
    };
    for (const Case& c : cases) {
        auto state = withScalar(kCryptGroupX25519, fromHex(c.scalar));
        EXPECT_EQ(hex(compute(state.get(), fromHex(c.u))), c.expected);
    }

    // The exchange of section 6.1.
    auto alice = withScalar(kCryptGroupX25519, fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
    auto bob = withScalar(kCryptGroupX25519, fromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
    const Bytes alicePublic = publicKey(alice.get());
    const Bytes bobPublic = publicKey(bob.get());
    EXPECT_EQ(hex(alicePublic), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(hex(bobPublic), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    EXPECT_EQ(hex(compute(alice.get(), bobPublic)), shared);
    EXPECT_EQ(hex(compute(bob.get(), alicePublic)), shared);
}

TEST(Montgomery, ExchangesWithLibcryptoBothWays)
{
    for (std::int32_t group : { kCryptGroupX25519, kCryptGroupX448 }) {
        for (int round = 0; round < 3; ++round) {
            auto ours = std::make_unique<CryptMontState>();
            ASSERT_EQ(CryptMontInit(ours.get(), group), 0);
            const Bytes ourPublic = publicKey(ours.get());

            const char* name = group == kCryptGroupX25519 ? "X25519" : "X448";
            std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> theirs(EVP_PKEY_Q_keygen(nullptr, nullptr, name), EVP_PKEY_free);
            ASSERT_TRUE(theirs);
            Bytes theirPublic(56);
            std::size_t length = theirPublic.size();
            ASSERT_EQ(EVP_PKEY_get_raw_public_key(theirs.get(), theirPublic.data(), &length), 1);
            theirPublic.resize(length);

            std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> peer(
                EVP_PKEY_new_raw_public_key(group == kCryptGroupX25519 ? EVP_PKEY_X25519 : EVP_PKEY_X448, nullptr,
                                            ourPublic.data(), ourPublic.size()),
                EVP_PKEY_free);
            std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> derive(EVP_PKEY_CTX_new(theirs.get(), nullptr),
                                                                                EVP_PKEY_CTX_free);
            ASSERT_EQ(EVP_PKEY_derive_init(derive.get()), 1);
            ASSERT_EQ(EVP_PKEY_derive_set_peer(derive.get(), peer.get()), 1);
            Bytes expected(56);
            length = expected.size();
            ASSERT_EQ(EVP_PKEY_derive(derive.get(), expected.data(), &length), 1);
            expected.resize(length);

            EXPECT_EQ(hex(compute(ours.get(), theirPublic)), hex(expected)) << name;
        }
    }
}

TEST(Montgomery, SmallOrderPeersAndBadInput)
{
    auto state = std::make_unique<CryptMontState>();
    ASSERT_EQ(CryptMontInit(state.get(), kCryptGroupX25519), 0);
    Bytes zero(32, 0);
    Bytes one(32, 0);
    one[0] = 1;
    Bytes p = fromHex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"); // p itself reduces to 0
    for (const Bytes& u : { zero, one, p }) {
        std::int32_t outcome = 0;
        EXPECT_TRUE(compute(state.get(), u, &outcome).empty());
        EXPECT_EQ(outcome, -1) << "an all-zero secret is refused";
        std::uint8_t buffer[32];
        EXPECT_EQ(CryptMontExport(state.get(), nullptr, 1, buffer, 32), -1);
    }
    CryptBigNum point;
    EXPECT_EQ(CryptMontImport(&point, zero.data(), 31), -1);
    EXPECT_EQ(CryptMontImport(&point, zero.data(), 33), -1);
    std::uint8_t small[16];
    publicKey(state.get());
    EXPECT_EQ(CryptMontExport(state.get(), nullptr, 0, small, 16), -1);
    EXPECT_EQ(CryptMontInit(state.get(), 0x0017), -1) << "NIST groups are not Montgomery curves";
}

TEST(CurveTables, RowsByGroupRunAnExchange)
{
    EXPECT_EQ(CryptKeyAgreementFind(0x0019), nullptr);
    EXPECT_EQ(CryptSignatureFind(kCryptGroupX25519), nullptr);
    ASSERT_NE(CryptSignatureFind(0x0017), nullptr);
    ASSERT_NE(CryptSignatureFind(0x0018), nullptr);
    for (std::int32_t group : { 0x0017, 0x0018, 0x001D, 0x001E }) {
        const CryptKeyAgreementOps* ops = CryptKeyAgreementFind(group);
        ASSERT_NE(ops, nullptr);
        // Two sides through the table alone; the state records are large enough for either kind.
        struct Side {
            alignas(8) std::uint8_t state[sizeof(CryptNistState) > sizeof(CryptMontState) ? sizeof(CryptNistState) : sizeof(CryptMontState)];
            std::uint8_t key[97];
            std::int32_t keyLength;
        };
        auto a = std::make_unique<Side>();
        auto b = std::make_unique<Side>();
        for (Side* side : { a.get(), b.get() }) {
            ASSERT_EQ(ops->init(side->state, group), 0);
            std::int32_t result = 1;
            for (int n = 0; result == 1 && n < 100000; ++n)
                result = ops->generate(side->state, nullptr, nullptr);
            ASSERT_EQ(result, 0);
            side->keyLength = ops->exportPoint(side->state, nullptr, 0, side->key, sizeof side->key);
            ASSERT_GT(side->keyLength, 0);
        }
        Bytes secrets[2];
        Side* sides[2] = { a.get(), b.get() };
        for (int i = 0; i < 2; ++i) {
            alignas(8) std::uint8_t point[sizeof(CryptNistPoint)];
            Side* other = sides[1 - i];
            ASSERT_EQ(ops->importPoint(point, other->key, other->keyLength), 0);
            std::int32_t result = 1;
            for (int n = 0; result == 1 && n < 100000; ++n)
                result = ops->compute(sides[i]->state, point, nullptr);
            ASSERT_EQ(result, 0);
            std::uint8_t secret[56];
            const std::int32_t length = ops->exportPoint(sides[i]->state, nullptr, 1, secret, sizeof secret);
            ASSERT_GT(length, 0);
            secrets[i].assign(secret, secret + length);
        }
        EXPECT_EQ(secrets[0], secrets[1]) << group;
    }
}
