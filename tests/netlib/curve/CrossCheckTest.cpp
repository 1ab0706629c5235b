// Scalars from a fixed seed, and the edge scalars, through our curve arithmetic and libcrypto's:
// the same public keys, the same shared secrets, and libcrypto's signatures verified by ours.
#include "netlib/CryptMont.h"
#include "netlib/CryptNist.h"

#include "../common/HexBytes.h"
#include "../common/StepToEnd.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace {

using NetlibTest::Bytes;
using NetlibTest::fromHex;
using NetlibTest::hex;
using NetlibTest::runToEnd;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Context = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

Bytes derive(EVP_PKEY* own, EVP_PKEY* peer)
{
    Context context(EVP_PKEY_CTX_new(own, nullptr), EVP_PKEY_CTX_free);
    Bytes secret(64);
    std::size_t length = secret.size();
    if (EVP_PKEY_derive_init(context.get()) != 1 || EVP_PKEY_derive_set_peer(context.get(), peer) != 1
        || EVP_PKEY_derive(context.get(), secret.data(), &length) != 1)
        return {};
    secret.resize(length);
    return secret;
}

// Random scalars of `size` bytes from a fixed seed, then the edges the caller adds.
std::vector<Bytes> seededScalars(std::size_t size, int count)
{
    std::mt19937_64 random(0x5eed2564);
    std::vector<Bytes> scalars;
    for (int i = 0; i < count; ++i) {
        Bytes scalar(size);
        for (std::uint8_t& byte : scalar)
            byte = static_cast<std::uint8_t>(random());
        scalars.push_back(scalar);
    }
    return scalars;
}

// A NIST private scalar (big-endian) and our public point for it as a libcrypto key pair; null
// unless libcrypto finds that the point is d·G.
Key nistPair(const char* name, const Bytes& d, const Bytes& point)
{
    Bytes native(d.rbegin(), d.rend());
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(name), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<std::uint8_t*>(point.data()), point.size()),
        OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_PRIV_KEY, native.data(), native.size()),
        OSSL_PARAM_construct_end(),
    };
    Context context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata_init(context.get()) != 1 || EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_KEYPAIR, params) != 1)
        return Key(nullptr, EVP_PKEY_free);
    Key pair(key, EVP_PKEY_free);
    Context check(EVP_PKEY_CTX_new(pair.get(), nullptr), EVP_PKEY_CTX_free);
    if (EVP_PKEY_pairwise_check(check.get()) != 1)
        return Key(nullptr, EVP_PKEY_free);
    return pair;
}

} // namespace

TEST(CurveCrossCheck, MontgomeryKeysAndSecretsMatchLibcrypto)
{
    const struct {
        std::int32_t group;
        int type;
        std::size_t size;
    } curves[] = { { kCryptGroupX25519, EVP_PKEY_X25519, 32 }, { kCryptGroupX448, EVP_PKEY_X448, 56 } };
    for (const auto& curve : curves) {
        std::vector<Bytes> scalars = seededScalars(curve.size, 16);
        scalars.push_back(Bytes(curve.size, 0x00));
        scalars.push_back(Bytes(curve.size, 0xFF));
        for (std::size_t i = 0; i < scalars.size(); ++i) {
            SCOPED_TRACE(hex(scalars[i]));
            const Bytes& peerScalar = scalars[(i + 1) % scalars.size()];
            Key theirs(EVP_PKEY_new_raw_private_key(curve.type, nullptr, scalars[i].data(), curve.size), EVP_PKEY_free);
            Key peer(EVP_PKEY_new_raw_private_key(curve.type, nullptr, peerScalar.data(), curve.size), EVP_PKEY_free);
            ASSERT_TRUE(theirs && peer);
            Bytes expectedPublic(curve.size), peerPublic(curve.size);
            std::size_t length = curve.size;
            ASSERT_EQ(EVP_PKEY_get_raw_public_key(theirs.get(), expectedPublic.data(), &length), 1);
            ASSERT_EQ(EVP_PKEY_get_raw_public_key(peer.get(), peerPublic.data(), &length), 1);

            // Ours decodes the scalar as the same bytes, clamped.
            auto state = std::make_unique<CryptMontState>();
            ASSERT_EQ(CryptMontInit(state.get(), curve.group), 0);
            Bytes clamped = scalars[i];
            if (curve.group == kCryptGroupX25519) {
                clamped[0] &= 248;
                clamped[31] = static_cast<std::uint8_t>((clamped[31] & 127) | 64);
            } else {
                clamped[0] &= 252;
                clamped[55] |= 128;
            }
            BigNumFromRaw(&state->scalar, clamped.data(), static_cast<std::int32_t>(clamped.size()));
            ASSERT_EQ(runToEnd([&] { return CryptMontGenerate(state.get(), nullptr, nullptr); }), 0);
            Bytes ourPublic(curve.size);
            CryptMontExport(state.get(), nullptr, 0, ourPublic.data(), static_cast<std::int32_t>(curve.size));
            EXPECT_EQ(hex(ourPublic), hex(expectedPublic));

            CryptBigNum peerPoint;
            ASSERT_EQ(CryptMontImport(&peerPoint, peerPublic.data(), static_cast<std::int32_t>(curve.size)), 0);
            ASSERT_EQ(runToEnd([&] { return CryptMontCompute(state.get(), &peerPoint, nullptr); }), 0);
            Bytes ourSecret(curve.size);
            CryptMontExport(state.get(), nullptr, 1, ourSecret.data(), static_cast<std::int32_t>(curve.size));
            EXPECT_EQ(hex(ourSecret), hex(derive(theirs.get(), peer.get())));
        }
    }
}

TEST(CurveCrossCheck, NistKeysSecretsAndVerificationMatchLibcrypto)
{
    const struct {
        std::int32_t group;
        const char* name;
        const char* nMinusOne;
    } curves[] = {
        { kCryptGroupP256, "P-256", "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550" },
        { kCryptGroupP384, "P-384",
          "ffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec196accc52972" },
    };
    const Bytes digest = fromHex("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    for (const auto& curve : curves) {
        auto state = std::make_unique<CryptNistState>();
        ASSERT_EQ(CryptNistInit(state.get(), curve.group), 0);
        const std::size_t size = static_cast<std::size_t>(state->size);
        std::vector<Bytes> scalars = seededScalars(size, 12);
        for (Bytes& scalar : scalars)
            scalar[0] = static_cast<std::uint8_t>(scalar[0] % 0xFF); // below n
        Bytes one(size, 0), two(size, 0);
        one.back() = 1;
        two.back() = 2;
        Bytes nMinusTwo = fromHex(curve.nMinusOne);
        nMinusTwo.back() -= 1;
        for (const Bytes& edge : { one, two, fromHex(curve.nMinusOne), nMinusTwo })
            scalars.push_back(edge);

        // Each scalar's public point, which libcrypto must find to be d·G.
        std::vector<Bytes> points;
        std::vector<Key> pairs;
        for (const Bytes& d : scalars) {
            SCOPED_TRACE(hex(d));
            BigNumFromBytes(&state->d, -1, d.data(), static_cast<std::int32_t>(size));
            ASSERT_EQ(runToEnd([&] { return CryptNistGenerate(state.get(), nullptr, nullptr); }), 0);
            Bytes point(1 + 2 * size);
            CryptNistExport(state.get(), nullptr, 0, point.data(), static_cast<std::int32_t>(point.size()));
            Key pair = nistPair(curve.name, d, point);
            ASSERT_TRUE(pair) << "our public point is not d·G";
            points.push_back(point);
            pairs.push_back(std::move(pair));
        }

        for (std::size_t i = 0; i < scalars.size(); ++i) {
            SCOPED_TRACE(hex(scalars[i]));
            const std::size_t j = (i + 1) % scalars.size();
            // The shared x with the next scalar's point.
            BigNumFromBytes(&state->d, -1, scalars[i].data(), static_cast<std::int32_t>(size));
            CryptNistPoint peer;
            ASSERT_EQ(CryptNistImport(&peer, points[j].data(), static_cast<std::int32_t>(points[j].size())), 0);
            ASSERT_EQ(runToEnd([&] { return CryptNistCompute(state.get(), &peer, nullptr); }), 0);
            Bytes secret(size);
            CryptNistExport(state.get(), nullptr, 1, secret.data(), static_cast<std::int32_t>(size));
            EXPECT_EQ(hex(secret), hex(derive(pairs[i].get(), pairs[j].get())));

            // libcrypto's signature under this key verifies with ours, and not for another digest.
            Context sign(EVP_PKEY_CTX_new(pairs[i].get(), nullptr), EVP_PKEY_CTX_free);
            ASSERT_EQ(EVP_PKEY_sign_init(sign.get()), 1);
            Bytes der(160);
            std::size_t length = der.size();
            ASSERT_EQ(EVP_PKEY_sign(sign.get(), der.data(), &length, digest.data(), digest.size()), 1);
            const unsigned char* at = der.data();
            std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> decoded(d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(length)),
                                                                          ECDSA_SIG_free);
            ASSERT_TRUE(decoded);
            Bytes r(size), s(size);
            BN_bn2binpad(ECDSA_SIG_get0_r(decoded.get()), r.data(), static_cast<int>(size));
            BN_bn2binpad(ECDSA_SIG_get0_s(decoded.get()), s.data(), static_cast<int>(size));
            CryptBigNum signature[2];
            BigNumFromBytes(&signature[0], -1, r.data(), static_cast<std::int32_t>(size));
            BigNumFromBytes(&signature[1], -1, s.data(), static_cast<std::int32_t>(size));
            CryptNistPoint publicPoint;
            ASSERT_EQ(CryptNistImport(&publicPoint, points[i].data(), static_cast<std::int32_t>(points[i].size())), 0);
            EXPECT_EQ(runToEnd([&] { return CryptNistVerify(state.get(), &publicPoint, digest.data(), 32, signature, nullptr); }), 0);
            Bytes other = digest;
            other[31] ^= 0x80;
            EXPECT_EQ(runToEnd([&] { return CryptNistVerify(state.get(), &publicPoint, other.data(), 32, signature, nullptr); }), -1);
        }
    }
}
