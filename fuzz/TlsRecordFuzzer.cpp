// Any bytes as a protected record body: the first byte picks the suite (each cipher type) and
// the version, the second the record type; protection comes off with fixed keys, or fails with an
// alert, never touching bytes past the record.

#include "common/FuzzSupport.h"
#include "netlib/WexoSSLInternal.h"

#include <cstring>
#include <memory>

using VelmarFuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > kSslReceiveBufferSize + 2)
        return 0;
    static const std::uint16_t kSuites[] = { 0x1301, 0x1303, 0xC02F, 0xCCA8, 0xC027, 0xC013, 0x002F, 0x003D };
    static const std::uint16_t kVersions[] = { 0x0301, 0x0302, 0x0303, 0x0304 };
    auto secure = std::make_unique<SslSecureState>();
    std::memset(secure.get(), 0, sizeof *secure);
    const SslSuite* suite = SslFindSuite(kSuites[data[0] % 8]);
    secure->suite = suite;
    secure->version = suite->exchange == kExchangeTls13 ? 0x0304 : kVersions[(data[0] >> 3) % 3];
    if (suite->lowest > secure->version)
        secure->version = suite->lowest;
    for (std::size_t i = 0; i < sizeof secure->keyBlock; ++i)
        secure->keyBlock[i] = static_cast<std::uint8_t>(i * 7 + 1);
    std::uint8_t* at = secure->keyBlock;
    secure->clientMac = at;
    secure->serverMac = at += suite->macLength;
    secure->clientKey = at += suite->macLength;
    secure->serverKey = at += suite->keyLength;
    secure->clientIv = at += suite->keyLength;
    secure->serverIv = at + suite->ivLength;
    SslSetupCipher(secure.get(), 0);
    secure->receiveProtected = (data[0] & 0x80) == 0;
    secure->receiveSequence = data[1];
    const std::size_t length = size - 2;
    std::unique_ptr<std::uint8_t[]> body(new std::uint8_t[length ? length : 1]);
    std::memcpy(body.get(), data + 2, length);
    std::uint8_t realType = 0;
    std::int32_t alert = 0;
    const std::int32_t plain = SslUnprotect(secure.get(), static_cast<std::uint8_t>(20 + (data[1] & 3)), body.get(),
                                            static_cast<std::int32_t>(length), &realType, &alert);
    check(plain <= static_cast<std::int32_t>(length), "more plaintext than record");
    if (plain == -1)
        check(alert == kAlertBadRecordMac || alert == kAlertUnexpectedMessage || alert == kAlertDecodeError,
              "a failure without its alert");
    return 0;
}
