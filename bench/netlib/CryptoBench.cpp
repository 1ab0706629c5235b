// The networking library's digests, HMAC, ciphers, RSA and curve operations beside libcrypto's EVP on the same
// machine (what `openssl speed -evp` measures), 16 KiB per operation; the run ends with the ratio
// of real times, ours / libcrypto's, for each pair.
#include "netlib/Aes.h"
#include "netlib/ChaChaPoly.h"
#include "netlib/CryptMD5.h"
#include "netlib/CryptMont.h"
#include "netlib/CryptNist.h"
#include "netlib/CryptSHA1.h"
#include "netlib/HashType.h"
#include "netlib/Rsa.h"
#include "netlib/Sha2.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rsa.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kBytes = 16384;
std::vector<std::uint8_t> gData(kBytes, 0x5A);
const std::uint8_t kKey[32] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32 };
const std::uint8_t kIv[16] = {};

void digestOurs(benchmark::State& state, int type)
{
    const HashTypeT* hash = HashTypeFind(type);
    alignas(8) std::uint8_t context[kHashStateSize];
    std::uint8_t out[64];
    for (auto _ : state) {
        hash->init(context, hash->digestLength);
        hash->update(context, gData.data(), kBytes);
        hash->final(context, out, sizeof out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void digestTheirs(benchmark::State& state, const EVP_MD* md)
{
    std::uint8_t out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        EVP_Digest(gData.data(), kBytes, out, &length, md, nullptr);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_ours_md5(benchmark::State& s) { digestOurs(s, 2); }
void BM_openssl_md5(benchmark::State& s) { digestTheirs(s, EVP_md5()); }
void BM_ours_sha1(benchmark::State& s) { digestOurs(s, 3); }
void BM_openssl_sha1(benchmark::State& s) { digestTheirs(s, EVP_sha1()); }
void BM_ours_sha256(benchmark::State& s) { digestOurs(s, 5); }
void BM_openssl_sha256(benchmark::State& s) { digestTheirs(s, EVP_sha256()); }
void BM_ours_sha512(benchmark::State& s) { digestOurs(s, 7); }
void BM_openssl_sha512(benchmark::State& s) { digestTheirs(s, EVP_sha512()); }

void BM_ours_hmac_sha256(benchmark::State& state)
{
    std::uint8_t out[32];
    for (auto _ : state)
        HmacCompute(out, sizeof out, gData.data(), kBytes, kKey, 32, 5);
    state.SetBytesProcessed(state.iterations() * kBytes);
}
void BM_openssl_hmac_sha256(benchmark::State& state)
{
    std::uint8_t out[32];
    unsigned int length = 0;
    for (auto _ : state)
        HMAC(EVP_sha256(), kKey, 32, gData.data(), kBytes, out, &length);
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void BM_ours_aes128_cbc(benchmark::State& state)
{
    AesCbcState cbc;
    AesCbcInit(&cbc, kKey, 16, kAesEncrypt, kIv);
    for (auto _ : state)
        AesCbcEncrypt(&cbc, gData.data(), kBytes);
    state.SetBytesProcessed(state.iterations() * kBytes);
}

void evpCipher(benchmark::State& state, const EVP_CIPHER* cipher, int ivLength, bool aead)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::vector<std::uint8_t> out(kBytes + 32);
    for (auto _ : state) {
        EVP_EncryptInit_ex(context.get(), cipher, nullptr, kKey, kIv);
        (void)ivLength;
        int length = 0;
        EVP_EncryptUpdate(context.get(), out.data(), &length, gData.data(), kBytes);
        EVP_EncryptFinal_ex(context.get(), out.data() + length, &length);
        if (aead) {
            std::uint8_t tag[16];
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, 16, tag);
        }
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}
void BM_openssl_aes128_cbc(benchmark::State& s) { evpCipher(s, EVP_aes_128_cbc(), 16, false); }

void BM_ours_aes128_gcm(benchmark::State& state)
{
    AesGcmState gcm;
    AesGcmInit(&gcm, kKey, 16);
    std::uint8_t tag[16];
    for (auto _ : state)
        AesGcmEncrypt(&gcm, gData.data(), kBytes, kIv, 12, nullptr, 0, tag, 16);
    state.SetBytesProcessed(state.iterations() * kBytes);
}
void BM_openssl_aes128_gcm(benchmark::State& s) { evpCipher(s, EVP_aes_128_gcm(), 12, true); }

void BM_ours_chacha20_poly1305(benchmark::State& state)
{
    ChaChaState chacha;
    ChaChaKeySetup(&chacha, kKey, 32);
    std::uint8_t tag[16];
    for (auto _ : state)
        ChaChaPolyEncrypt(&chacha, gData.data(), kBytes, kIv, 12, nullptr, 0, tag, 16);
    state.SetBytesProcessed(state.iterations() * kBytes);
}
void BM_openssl_chacha20_poly1305(benchmark::State& s) { evpCipher(s, EVP_chacha20_poly1305(), 12, true); }

// RSA-2048: a public operation (verify) and a CRT private one (sign).
EVP_PKEY* rsaKey()
{
    static EVP_PKEY* key = EVP_RSA_gen(2048);
    return key;
}

std::vector<std::uint8_t> parameter(const char* name)
{
    BIGNUM* value = nullptr;
    EVP_PKEY_get_bn_param(rsaKey(), name, &value);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(BN_num_bytes(value)));
    BN_bn2bin(value, bytes.data());
    BN_free(value);
    return bytes;
}

void BM_ours_rsa2048_verify(benchmark::State& state)
{
    const auto n = parameter(OSSL_PKEY_PARAM_RSA_N);
    const auto e = parameter(OSSL_PKEY_PARAM_RSA_E);
    auto work = std::make_unique<RsaWork>();
    RsaSetPublicKey(work.get(), n.data(), static_cast<std::int32_t>(n.size()), e.data(), static_cast<std::int32_t>(e.size()));
    std::vector<std::uint8_t> block(n.size(), 0x33);
    for (auto _ : state) {
        RsaLoadRawBlock(work.get(), block.data(), static_cast<std::int32_t>(block.size()));
        RsaRun(work.get(), 0);
    }
}

void BM_ours_rsa2048_sign(benchmark::State& state)
{
    const auto p = parameter(OSSL_PKEY_PARAM_RSA_FACTOR1), q = parameter(OSSL_PKEY_PARAM_RSA_FACTOR2);
    const auto dp = parameter(OSSL_PKEY_PARAM_RSA_EXPONENT1), dq = parameter(OSSL_PKEY_PARAM_RSA_EXPONENT2);
    const auto qi = parameter(OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
    auto work = std::make_unique<RsaWork>();
    auto len = [](const std::vector<std::uint8_t>& b) { return static_cast<std::int32_t>(b.size()); };
    RsaSetPrivateKey(work.get(), 256, p.data(), len(p), q.data(), len(q), dp.data(), len(dp), dq.data(), len(dq), qi.data(),
                     len(qi));
    const std::uint8_t digest[51] = { 0x30, 0x31 };
    for (auto _ : state) {
        RsaLoadSignBlock(work.get(), digest, sizeof digest);
        RsaRun(work.get(), 0);
    }
}

void opensslRsa(benchmark::State& state, bool sign)
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(rsaKey(), nullptr), EVP_PKEY_CTX_free);
    std::uint8_t digest[32] = { 1 };
    std::vector<std::uint8_t> signature(256);
    std::size_t length = signature.size();
    EVP_PKEY_sign_init(context.get());
    EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256());
    EVP_PKEY_sign(context.get(), signature.data(), &length, digest, sizeof digest);
    if (!sign) {
        EVP_PKEY_verify_init(context.get());
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING);
        EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256());
    }
    for (auto _ : state) {
        if (sign) {
            length = signature.size();
            EVP_PKEY_sign(context.get(), signature.data(), &length, digest, sizeof digest);
        } else {
            benchmark::DoNotOptimize(EVP_PKEY_verify(context.get(), signature.data(), length, digest, sizeof digest));
        }
    }
}
void BM_openssl_rsa2048_verify(benchmark::State& s) { opensslRsa(s, false); }
void BM_openssl_rsa2048_sign(benchmark::State& s) { opensslRsa(s, true); }

// Curve operations run in slices; a benchmark iteration is one whole operation.
std::int32_t runToEnd(const std::function<std::int32_t()>& call)
{
    std::int32_t result = 1;
    while (result == 1)
        result = call();
    return result;
}

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PKeyContext = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

PKey theirKey(const char* type, const char* curve)
{
    return PKey(curve ? EVP_PKEY_Q_keygen(nullptr, nullptr, type, curve) : EVP_PKEY_Q_keygen(nullptr, nullptr, type),
                EVP_PKEY_free);
}

std::vector<std::uint8_t> publicOctets(const EVP_PKEY* key)
{
    std::vector<std::uint8_t> bytes(97);
    std::size_t length = 0;
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, bytes.data(), bytes.size(), &length);
    bytes.resize(length);
    return bytes;
}

// One shared secret from a fixed private key and peer, as a handshake computes it.
void opensslDerive(benchmark::State& state, const char* type, const char* curve)
{
    const PKey ours = theirKey(type, curve), peer = theirKey(type, curve);
    PKeyContext context(EVP_PKEY_CTX_new(ours.get(), nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY_derive_init(context.get());
    EVP_PKEY_derive_set_peer(context.get(), peer.get());
    std::uint8_t secret[64];
    for (auto _ : state) {
        std::size_t length = sizeof secret;
        if (EVP_PKEY_derive(context.get(), secret, &length) != 1)
            state.SkipWithError("derive failed");
        benchmark::DoNotOptimize(secret);
    }
}

void BM_ours_ecdh_p256(benchmark::State& state)
{
    auto nist = std::make_unique<CryptNistState>();
    CryptNistInit(nist.get(), kCryptGroupP256);
    const auto peerBytes = publicOctets(theirKey("EC", "P-256").get());
    CryptNistPoint peer;
    CryptNistImport(&peer, peerBytes.data(), static_cast<std::int32_t>(peerBytes.size()));
    std::uint8_t secret[32];
    for (auto _ : state) {
        if (runToEnd([&] { return CryptNistCompute(nist.get(), &peer, nullptr); }) != 0)
            state.SkipWithError("compute failed");
        CryptNistExport(nist.get(), nullptr, 1, secret, sizeof secret);
        benchmark::DoNotOptimize(secret);
    }
}
void BM_openssl_ecdh_p256(benchmark::State& s) { opensslDerive(s, "EC", "P-256"); }

void BM_ours_x25519(benchmark::State& state)
{
    auto mont = std::make_unique<CryptMontState>();
    CryptMontInit(mont.get(), kCryptGroupX25519);
    const PKey their = theirKey("X25519", nullptr);
    std::uint8_t peerBytes[32];
    std::size_t length = sizeof peerBytes;
    EVP_PKEY_get_raw_public_key(their.get(), peerBytes, &length);
    CryptBigNum peer;
    CryptMontImport(&peer, peerBytes, 32);
    std::uint8_t secret[32];
    for (auto _ : state) {
        if (runToEnd([&] { return CryptMontCompute(mont.get(), &peer, nullptr); }) != 0)
            state.SkipWithError("compute failed");
        CryptMontExport(mont.get(), nullptr, 0, secret, sizeof secret);
        benchmark::DoNotOptimize(secret);
    }
}
void BM_openssl_x25519(benchmark::State& s) { opensslDerive(s, "X25519", nullptr); }

const std::uint8_t kDigest[32] = { 9, 8, 7, 6, 5, 4, 3, 2, 1 };

// A P-256 key of ours (private scalar and public point) and one signature made with it.
struct OurEcdsaKey {
    std::unique_ptr<CryptNistState> nist = std::make_unique<CryptNistState>();
    CryptNistPoint publicPoint {};
    CryptBigNum privateScalar {};
    CryptBigNum signature[2] {};

    OurEcdsaKey()
    {
        CryptNistInit(nist.get(), kCryptGroupP256);
        runToEnd([&] { return CryptNistGenerate(nist.get(), nullptr, nullptr); });
        publicPoint = nist->result;
        privateScalar = nist->d;
        runToEnd([&] { return CryptNistSign(nist.get(), &privateScalar, kDigest, sizeof kDigest, signature, nullptr); });
    }
};

void BM_ours_ecdsa_p256_sign(benchmark::State& state)
{
    OurEcdsaKey key;
    CryptBigNum signature[2];
    for (auto _ : state) {
        if (runToEnd([&] { return CryptNistSign(key.nist.get(), &key.privateScalar, kDigest, sizeof kDigest, signature, nullptr); }) != 0)
            state.SkipWithError("sign failed");
        benchmark::DoNotOptimize(signature);
    }
}

void BM_ours_ecdsa_p256_verify(benchmark::State& state)
{
    OurEcdsaKey key;
    for (auto _ : state) {
        if (runToEnd([&] { return CryptNistVerify(key.nist.get(), &key.publicPoint, kDigest, sizeof kDigest, key.signature, nullptr); })
            != 0)
            state.SkipWithError("verify failed");
    }
}

void opensslEcdsa(benchmark::State& state, bool sign)
{
    const PKey key = theirKey("EC", "P-256");
    PKeyContext context(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    std::vector<std::uint8_t> signature(80);
    std::size_t length = signature.size();
    EVP_PKEY_sign_init(context.get());
    EVP_PKEY_sign(context.get(), signature.data(), &length, kDigest, sizeof kDigest);
    if (!sign)
        EVP_PKEY_verify_init(context.get());
    for (auto _ : state) {
        if (sign) {
            length = signature.size();
            if (EVP_PKEY_sign(context.get(), signature.data(), &length, kDigest, sizeof kDigest) != 1)
                state.SkipWithError("sign failed");
        } else if (EVP_PKEY_verify(context.get(), signature.data(), length, kDigest, sizeof kDigest) != 1) {
            state.SkipWithError("verify failed");
        }
    }
}
void BM_openssl_ecdsa_p256_sign(benchmark::State& s) { opensslEcdsa(s, true); }
void BM_openssl_ecdsa_p256_verify(benchmark::State& s) { opensslEcdsa(s, false); }

BENCHMARK(BM_ours_md5)->UseRealTime();
BENCHMARK(BM_openssl_md5)->UseRealTime();
BENCHMARK(BM_ours_sha1)->UseRealTime();
BENCHMARK(BM_openssl_sha1)->UseRealTime();
BENCHMARK(BM_ours_sha256)->UseRealTime();
BENCHMARK(BM_openssl_sha256)->UseRealTime();
BENCHMARK(BM_ours_sha512)->UseRealTime();
BENCHMARK(BM_openssl_sha512)->UseRealTime();
BENCHMARK(BM_ours_hmac_sha256)->UseRealTime();
BENCHMARK(BM_openssl_hmac_sha256)->UseRealTime();
BENCHMARK(BM_ours_aes128_cbc)->UseRealTime();
BENCHMARK(BM_openssl_aes128_cbc)->UseRealTime();
BENCHMARK(BM_ours_aes128_gcm)->UseRealTime();
BENCHMARK(BM_openssl_aes128_gcm)->UseRealTime();
BENCHMARK(BM_ours_chacha20_poly1305)->UseRealTime();
BENCHMARK(BM_openssl_chacha20_poly1305)->UseRealTime();
BENCHMARK(BM_ours_rsa2048_verify)->UseRealTime();
BENCHMARK(BM_openssl_rsa2048_verify)->UseRealTime();
BENCHMARK(BM_ours_rsa2048_sign)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_openssl_rsa2048_sign)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ours_ecdh_p256)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_openssl_ecdh_p256)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ours_x25519)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_openssl_x25519)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ours_ecdsa_p256_sign)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_openssl_ecdsa_p256_sign)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ours_ecdsa_p256_verify)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_openssl_ecdsa_p256_verify)->UseRealTime()->Unit(benchmark::kMillisecond);

// Pairs "BM_ours_<x>" and "BM_openssl_<x>": the ratio of their real times.
class PairRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                mRealTime[run.benchmark_name()] = run.GetAdjustedRealTime() * (run.time_unit == benchmark::kMillisecond ? 1e6 : 1);
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const auto& entry : mRealTime) {
            const std::string& name = entry.first;
            if (name.rfind("BM_ours_", 0) != 0)
                continue;
            const std::string theirs = "BM_openssl_" + name.substr(8);
            const auto other = mRealTime.find(theirs);
            if (other != mRealTime.end())
                std::printf("time ratio %s (ours / libcrypto): %.2f\n", name.substr(8, name.find('/') - 8).c_str(),
                            entry.second / other->second);
        }
    }

private:
    std::map<std::string, double> mRealTime;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    PairRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
