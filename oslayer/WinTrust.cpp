#include "oslayer/WinTrust.h"

#include "oslayer/AtomicFile.h"
#include "oslayer/EmbeddedSignature.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/Utf.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <memory>
#include <sys/stat.h>

namespace oslayer {

const GUID WINTRUST_ACTION_GENERIC_VERIFY_V2 = {
    0x00AAC56B, 0xCD44, 0x11D0, {0x8C, 0xC2, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};

namespace {

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)>;
using StorePtr = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)>;
using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, decltype(&PKCS7_free)>;

struct DirClose {
    void operator()(DIR* dir) const { closedir(dir); }
};
struct CertStackFree {
    void operator()(STACK_OF(X509)* certs) const { sk_X509_pop_free(certs, X509_free); }
};
struct CertStackShallowFree {
    void operator()(STACK_OF(X509)* certs) const { sk_X509_free(certs); }
};

// Keeps the caller's OpenSSL error queue as it was: a Windows call leaves no trace in it.
class ErrorQueueMark {
public:
    ErrorQueueMark() { ERR_set_mark(); }
    ~ErrorQueueMark() { ERR_pop_to_mark(); }
    ErrorQueueMark(const ErrorQueueMark&) = delete;
    ErrorQueueMark& operator=(const ErrorQueueMark&) = delete;
};

// Every certificate of one file of the trust folder, PEM (one or more) or DER.
void addCertificatesOfFile(X509_STORE* store, const std::string& content)
{
    BioPtr bio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())), BIO_free);
    bool any = false;
    while (bio) {
        X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
        if (!cert)
            break;
        X509_STORE_add_cert(store, cert.get());
        any = true;
    }
    if (any)
        return;
    const unsigned char* der = reinterpret_cast<const unsigned char*>(content.data());
    X509Ptr cert(d2i_X509(nullptr, &der, static_cast<long>(content.size())), X509_free);
    if (cert)
        X509_STORE_add_cert(store, cert.get());
}

// The trusted code signers: the certificates in <root>/trust, and nothing else.
StorePtr loadTrustFolder()
{
    StorePtr store(X509_STORE_new(), X509_STORE_free);
    // Only root decides whom the machine trusts: the folder and each certificate file must be
    // root's (or, in a root an account owns itself, that account's) and nobody else's to write.
    const std::string folder = SharedMachineFolder("trust");
    std::unique_ptr<DIR, DirClose> dir(folder.empty() ? nullptr : opendir(folder.c_str()));
    if (!store || !dir)
        return store;
    while (const dirent* entry = readdir(dir.get())) {
        const int fd = openat(dirfd(dir.get()), entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat info {};
        std::string content;
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && TrustedMachineFileOwner(info.st_uid) &&
            (info.st_mode & 022) == 0)
            ReadWholeFile("/proc/self/fd/" + std::to_string(fd), content);
        ::close(fd);
        if (!content.empty())
            addCertificatesOfFile(store.get(), content);
    }
    return store;
}

// Windows refuses a signer whose certificate names its uses and code signing is not among them.
bool maySignCode(X509* cert)
{
    if (!(X509_get_extension_flags(cert) & EXFLAG_XKUSAGE))
        return true;
    return (X509_get_extended_key_usage(cert) & XKU_CODE_SIGN) != 0;
}

LONG verifyChain(X509_STORE* trust, X509* signer, STACK_OF(X509)* carried)
{
    StoreCtxPtr ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    if (!ctx || X509_STORE_CTX_init(ctx.get(), trust, signer, carried) != 1)
        return CERT_E_UNTRUSTEDROOT;
    if (X509_verify_cert(ctx.get()) != 1) {
        const int error = X509_STORE_CTX_get_error(ctx.get());
        return (error == X509_V_ERR_CERT_HAS_EXPIRED || error == X509_V_ERR_CERT_NOT_YET_VALID)
                   ? CERT_E_EXPIRED
                   : CERT_E_UNTRUSTEDROOT;
    }
    return maySignCode(signer) ? 0 : CERT_E_WRONG_USAGE;
}

// The digests a code signature may use.
bool isAcceptedDigest(const X509_ALGOR* algorithm)
{
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
    switch (OBJ_obj2nid(oid)) {
    case NID_sha1:
    case NID_sha224:
    case NID_sha256:
    case NID_sha384:
    case NID_sha512:
        return true;
    default:
        return false;
    }
}

// Whether every digest the signed data names, in its list and in each signer, is one we accept.
// OpenSSL's CMS verification leaks when the list names a digest it cannot compute, so such a
// signature must be refused before it gets there.
bool usesAcceptedDigests(const std::string& signature, CMS_ContentInfo* cms)
{
    // The CMS interface does not show the list; the PKCS #7 reading of the same bytes does.
    const unsigned char* der = reinterpret_cast<const unsigned char*>(signature.data());
    Pkcs7Ptr pkcs7(d2i_PKCS7(nullptr, &der, static_cast<long>(signature.size())), PKCS7_free);
    if (!pkcs7 || !PKCS7_type_is_signed(pkcs7.get()) || !pkcs7->d.sign || !pkcs7->d.sign->md_algs)
        return false;
    STACK_OF(X509_ALGOR)* listed = pkcs7->d.sign->md_algs;
    for (int i = 0; i < sk_X509_ALGOR_num(listed); ++i)
        if (!isAcceptedDigest(sk_X509_ALGOR_value(listed, i)))
            return false;
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
        X509_ALGOR* digest = nullptr;
        CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(signers, i), nullptr, nullptr, &digest, nullptr);
        if (!digest || !isAcceptedDigest(digest))
            return false;
    }
    return true;
}

LONG verifyFile(const std::string& path)
{
    std::string body;
    std::string signature;
    const DWORD readError = ReadEmbeddedSignature(path, body, signature);
    if (readError == ERROR_INVALID_DATA)
        return TRUST_E_NOSIGNATURE;
    if (readError != ERROR_SUCCESS)
        return HresultFromWin32(readError);

    BioPtr signatureBio(BIO_new_mem_buf(signature.data(), static_cast<int>(signature.size())), BIO_free);
    CmsPtr cms(signatureBio ? d2i_CMS_bio(signatureBio.get(), nullptr) : nullptr, CMS_ContentInfo_free);
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed
        || sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) <= 0)
        return TRUST_E_NOSIGNATURE;

    // A digest we do not accept gets the answer of a signature that does not match the body.
    if (!usesAcceptedDigests(signature, cms.get()))
        return TRUST_E_BAD_DIGEST;

    // First the signatures over the body, then, separately, where the signers' certificates lead.
    BioPtr bodyBio(BIO_new_mem_buf(body.data(), static_cast<int>(body.size())), BIO_free);
    if (!bodyBio
        || CMS_verify(cms.get(), nullptr, nullptr, bodyBio.get(), nullptr,
                      CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1)
        return TRUST_E_BAD_DIGEST;

    StorePtr trust = loadTrustFolder();
    std::unique_ptr<STACK_OF(X509), CertStackFree> carried(CMS_get1_certs(cms.get()));
    std::unique_ptr<STACK_OF(X509), CertStackShallowFree> signers(CMS_get0_signers(cms.get()));
    if (!trust || !signers || sk_X509_num(signers.get()) <= 0)
        return CERT_E_UNTRUSTEDROOT;
    for (int i = 0; i < sk_X509_num(signers.get()); ++i) {
        const LONG result = verifyChain(trust.get(), sk_X509_value(signers.get(), i), carried.get());
        if (result != 0)
            return result;
    }
    return 0;
}

} // namespace

LONG WinVerifyTrust(void*, const GUID& action, WINTRUST_DATA& data)
{
    if (!(action == WINTRUST_ACTION_GENERIC_VERIFY_V2))
        return TRUST_E_ACTION_UNKNOWN;
    if (data.dwUnionChoice != WTD_CHOICE_FILE || !data.pFile || !data.pFile->pcwszFilePath)
        return TRUST_E_SUBJECT_FORM_UNKNOWN;
    const ErrorQueueMark keepQueue;
    return verifyFile(Utf16ToUtf8(data.pFile->pcwszFilePath));
}

} // namespace oslayer
