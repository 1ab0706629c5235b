// Any bytes as a DER certificate: the parse, the host match on what parsed, the check against
// the trusted list, and the same bytes as the only entry of a Certificate message.

#include "common/FuzzSupport.h"
#include "netlib/WexoSSLCert.h"

#include <cstring>
#include <memory>
#include <vector>

using VelmarFuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    // An exact heap copy, so that reading past the end is caught.
    std::unique_ptr<std::uint8_t[]> der(new std::uint8_t[size ? size : 1]);
    std::memcpy(der.get(), data, size);
    auto cert = std::make_unique<SslCert>();
    const std::int32_t parsed = SslParseCertificate(der.get(), static_cast<std::int32_t>(size), cert.get());
    check(parsed <= 0 && parsed >= -26, "a parse result outside its range");
    if (parsed == 0) {
        check(cert->keyLength >= 0 && cert->keyLength <= 512 && cert->signatureLength <= 512, "lengths out of bounds");
        SslHostMatchesCertificate("a.example.test", cert.get());
        SslCertInfo info {};
        std::uint8_t valid = 0;
        SslCaCheck caCheck { &info, &valid, nullptr };
        const std::int32_t verdict = SslCheckAgainstCaList(&caCheck, cert.get(), 0);
        check(verdict == 0 || verdict == -51 || verdict == -100 || verdict == -102, "an unknown list verdict");
    }
    std::vector<std::uint8_t> message(6 + size);
    const std::size_t list = 3 + size;
    message[0] = static_cast<std::uint8_t>(list >> 16);
    message[1] = static_cast<std::uint8_t>(list >> 8);
    message[2] = static_cast<std::uint8_t>(list);
    message[3] = static_cast<std::uint8_t>(size >> 16);
    message[4] = static_cast<std::uint8_t>(size >> 8);
    message[5] = static_cast<std::uint8_t>(size);
    std::memcpy(message.data() + 6, data, size);
    SslCertInfo info {};
    std::uint8_t valid = 0;
    auto leaf = std::make_unique<SslCert>();
    auto top = std::make_unique<SslCert>();
    SslChainCheck chain {};
    chain.host = "a.example.test";
    chain.info = &info;
    chain.infoValid = &valid;
    chain.leaf = leaf.get();
    chain.top = top.get();
    const SslChainResult result = SslCheckChain(&chain, message.data(), static_cast<std::int32_t>(message.size()));
    check(result.verdict >= 0 && result.verdict <= 2, "an unknown chain verdict");
    return 0;
}
