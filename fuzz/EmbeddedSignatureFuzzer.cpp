// The embedded code signature of any file content: the trailer split, the trust check against
// a trust folder that holds the seeds' signer, and the signer's certificate and name read the
// way the services read them.

#include "common/FuzzSupport.h"
#include "oslayer/EmbeddedSignature.h"
#include "oslayer/Utf.h"
#include "oslayer/WinCrypt.h"
#include "oslayer/WinTrust.h"
#include "services/platform/SignerCertificate.h"

#include <filesystem>

namespace {

void readSigners(const std::u16string& path)
{
    oslayer::CertStore store;
    oslayer::CryptMsg message;
    if (!oslayer::CryptQueryObject(path, store, message))
        return;
    for (oslayer::DWORD index = 0; index < 4; ++index) {
        oslayer::CMSG_SIGNER_INFO signer;
        if (!oslayer::CryptMsgGetParam(message, oslayer::CMSG_SIGNER_INFO_PARAM, index, signer))
            break;
        const oslayer::CertContext cert = oslayer::CertFindCertificateInStore(store, signer);
        for (oslayer::DWORD capacity : {1u, 4u, 256u}) {
            char16_t name[256];
            const oslayer::DWORD written = oslayer::CertGetNameStringW(
                cert, oslayer::CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, name, capacity);
            VelmarFuzz::check(written <= capacity, "the name fits the buffer");
            VelmarFuzz::check(!cert || (written > 0 && name[written - 1] == u'\0'),
                              "the name is terminated");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A machine root of this process whose trust folder holds the certificate the seeds were
    // signed with, so that signed seeds reach the chain check.
    const std::string& root = VelmarFuzz::machineRoot();
    std::filesystem::create_directories(root + "/trust");
    std::filesystem::copy_file(VELMAR_FUZZ_DATA "/embedded_signature/signer.pem",
                               root + "/trust/signer.pem");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using VelmarFuzz::check;
    const std::string path = VelmarFuzz::writeScratchFile("signed.bin", data, size);

    std::string body;
    std::string signature;
    if (oslayer::ReadEmbeddedSignature(path, body, signature) == oslayer::ERROR_SUCCESS) {
        check(!signature.empty(), "a split file has a signature");
        check(body.size() + signature.size() + oslayer::kEmbeddedSignatureTrailerSize == size,
              "body, signature and trailer make up the file");
        check(body.compare(0, body.size(), reinterpret_cast<const char*>(data), body.size()) == 0,
              "the body is the start of the file");
    } else {
        check(body.empty() && signature.empty(), "a file that does not split gives nothing");
    }

    const std::u16string widePath = oslayer::Utf8ToUtf16(path);
    oslayer::WINTRUST_FILE_INFO file;
    file.pcwszFilePath = widePath.c_str();
    oslayer::WINTRUST_DATA trust;
    trust.pFile = &file;
    oslayer::WinVerifyTrust(nullptr, oslayer::WINTRUST_ACTION_GENERIC_VERIFY_V2, trust);

    readSigners(widePath);
    Velmar::Services::PlatformService::signerCertificate(QString::fromStdString(path));
    return 0;
}
