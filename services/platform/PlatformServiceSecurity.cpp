#include "services/platform/PlatformServiceSecurity.h"

#include "services/log/Logger.h"
#include "services/platform/EmbeddedSignatureTrust.h"
#include "services/platform/SignerCertificate.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/SecurityInfo.h"

#include <QFileInfo>

#include <openssl/x509.h>

namespace Velmar {
namespace Services {
namespace PlatformService {

bool GetDACLStringFromPath(const QString& path, bool useParentFolder, QString& sddl)
{
    // 1.
    const QString target = useParentFolder ? QFileInfo(path).absolutePath() : path;
    // 2.
    if (target.isEmpty()) {
        LOG_ERROR << "Path was empty, can't get DACL.";
        return false;
    }
    // 3.
    oslayer::SecurityDescriptor descriptor;
    const oslayer::DWORD error = oslayer::GetNamedSecurityInfoW(
        target.toStdU16String(), oslayer::SE_FILE_OBJECT, oslayer::DACL_SECURITY_INFORMATION, descriptor);
    if (error != oslayer::ERROR_SUCCESS) {
        LOG_ERROR << "Unable to get DACL for path: " << target << " Error: " << error;
        return false;
    }
    // 4.
    std::u16string text;
    if (!oslayer::ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, oslayer::SDDL_REVISION_1, oslayer::DACL_SECURITY_INFORMATION, text)) {
        LOG_ERROR << "Unable to convert security descriptor to string.  Error: " << oslayer::GetLastError();
        return false;
    }
    sddl = QString::fromStdU16String(text);
    return true;
}

bool compareFileSigning(QString fileA, QString fileB)
{
    // A signer named in a signature that does not verify proves nothing: anyone can copy a
    // certificate into a signature of their own.
    if (!isEmbeddedSignatureTrusted(fileA) || !isEmbeddedSignatureTrusted(fileB))
        return false;
    const oslayer::CertContext certificateA = signerCertificate(fileA);
    const oslayer::CertContext certificateB = signerCertificate(fileB);
    if (!certificateA || !certificateB)
        return false;
    return X509_issuer_and_serial_cmp(certificateA.get(), certificateB.get()) == 0;
}

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
