#pragma once
// The certificate that signed a file's embedded PKCS #7 signature. The code-signature check uses
// it to read the signer's name, and comparing the signers of two files starts from it.

#include "oslayer/WinCrypt.h"

#include <QString>

namespace Velmar {
namespace Services {
namespace PlatformService {

// The first signer's certificate, found by its issuer and serial number among the certificates
// the signed message carries; a null context when the file has no embedded signature or the
// certificate is not there. Reading it verifies nothing.
oslayer::CertContext signerCertificate(const QString& path);

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
