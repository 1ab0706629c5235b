// A 16,000-byte TLS 1.2 application-data record sealed and opened again by the record layer,
// beside OpenSSL's EVP AEAD doing the same work on the same bytes (what `openssl speed -evp
// aes-128-gcm|chacha20-poly1305 -bytes 16384` measures): AES-128-GCM and ChaCha20-Poly1305.
#include "bench/support/RealTimeRatioReporter.h"
#include "netlib/WexoLib.h"
#include "netlib/WexoSSLInternal.h"
#include "netlib/WexonetMem.h"

#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr std::int32_t kPayload = 16000;

struct Connection {
    WexoSSLRef* ssl;
    explicit Connection(std::uint16_t suiteId)
        : ssl(WexoSSLCreate())
    {
        ssl->secure = static_cast<SslSecureState*>(WexonetMemAlloc(
            static_cast<std::int32_t>(sizeof(SslSecureState)), WexoLibTag('p', 's', 's', 'l'), ssl->groupId, ssl->groupUser));
        SslSecureState* s = ssl->secure;
        std::memset(s, 0, sizeof *s);
        s->suite = SslFindSuite(suiteId);
        s->version = 0x0303;
        for (std::size_t i = 0; i < sizeof s->keyBlock; ++i)
            s->keyBlock[i] = static_cast<std::uint8_t>(i);
        // Both directions with the same keys, so that what is sealed opens again.
        s->clientKey = s->serverKey = s->keyBlock;
        s->clientIv = s->serverIv = s->keyBlock + 64;
        SslSetupCipher(s, 1);
        SslSetupCipher(s, 0);
        s->sendProtected = s->receiveProtected = 1;
    }
    ~Connection() { WexoSSLDestroy(ssl); }
};

void sealAndOpen(benchmark::State& state, std::uint16_t suiteId)
{
    Connection connection(suiteId);
    SslSecureState* s = connection.ssl->secure;
    std::vector<std::uint8_t> payload(kPayload, 0x5A);
    for (auto _ : state) {
        s->sendQueued = 0;
        if (SslBuildRecord(connection.ssl, 23, payload.data(), kPayload) != 0) {
            state.SkipWithError("seal failed");
            break;
        }
        s->receiveSequence = s->sendSequence - 1;
        std::uint8_t type = 0;
        std::int32_t alert = 0;
        if (SslUnprotect(s, 23, s->sendBuffer + 5, s->sendQueued - 5, &type, &alert) != kPayload) {
            state.SkipWithError("open failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kPayload);
}

void opensslSealAndOpen(benchmark::State& state, const EVP_CIPHER* cipher)
{
    std::vector<unsigned char> key(32, 1);
    std::vector<unsigned char> iv(12, 2);
    std::vector<unsigned char> data(kPayload, 0x5A);
    std::vector<unsigned char> out(kPayload + 32);
    unsigned char aad[13] = {};
    unsigned char tag[16];
    EVP_CIPHER_CTX* seal = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* open = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int length = 0;
        EVP_EncryptInit_ex(seal, cipher, nullptr, key.data(), iv.data());
        EVP_EncryptUpdate(seal, nullptr, &length, aad, sizeof aad);
        EVP_EncryptUpdate(seal, out.data(), &length, data.data(), kPayload);
        EVP_EncryptFinal_ex(seal, out.data() + length, &length);
        EVP_CIPHER_CTX_ctrl(seal, EVP_CTRL_AEAD_GET_TAG, 16, tag);
        EVP_DecryptInit_ex(open, cipher, nullptr, key.data(), iv.data());
        EVP_DecryptUpdate(open, nullptr, &length, aad, sizeof aad);
        EVP_DecryptUpdate(open, data.data(), &length, out.data(), kPayload);
        EVP_CIPHER_CTX_ctrl(open, EVP_CTRL_AEAD_SET_TAG, 16, tag);
        if (EVP_DecryptFinal_ex(open, data.data() + length, &length) != 1) {
            state.SkipWithError("open failed");
            break;
        }
    }
    EVP_CIPHER_CTX_free(seal);
    EVP_CIPHER_CTX_free(open);
    state.SetBytesProcessed(state.iterations() * kPayload);
}

void BM_recordGcm(benchmark::State& state)
{
    sealAndOpen(state, 0xC02F);
}
BENCHMARK(BM_recordGcm)->UseRealTime();

void BM_evpGcm(benchmark::State& state)
{
    opensslSealAndOpen(state, EVP_aes_128_gcm());
}
BENCHMARK(BM_evpGcm)->UseRealTime();

void BM_recordChaCha(benchmark::State& state)
{
    sealAndOpen(state, 0xCCA8);
}
BENCHMARK(BM_recordChaCha)->UseRealTime();

void BM_evpChaCha(benchmark::State& state)
{
    opensslSealAndOpen(state, EVP_chacha20_poly1305());
}
BENCHMARK(BM_evpChaCha)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    VelmarBench::RealTimeRatioReporter reporter({
        { "BM_recordGcm/real_time", "BM_evpGcm/real_time", "TLS record AES-128-GCM / EVP aes-128-gcm (16,000 B seal+open)" },
        { "BM_recordChaCha/real_time", "BM_evpChaCha/real_time",
          "TLS record ChaCha20-Poly1305 / EVP chacha20-poly1305 (16,000 B seal+open)" },
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
