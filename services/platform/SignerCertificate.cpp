#include "services/platform/SignerCertificate.h"

namespace Velmar {
namespace Services {
namespace PlatformService {

oslayer::CertContext signerCertificate(const QString& path)
{
    // 1. The embedded signature as a signed message with its own certificate store.
    oslayer::CertStore store;
    oslayer::CryptMsg message;
    if (!oslayer::CryptQueryObject(path.toStdU16String(), store, message))
        return {};
    // 2. Who signed first, by issuer and serial number.
    oslayer::CMSG_SIGNER_INFO signer;
    if (!oslayer::CryptMsgGetParam(message, oslayer::CMSG_SIGNER_INFO_PARAM, 0, signer))
        return {};
    // 3. That certificate in the message's store.
    return oslayer::CertFindCertificateInStore(store, signer);
}

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
