#include "oslayer/WinCrypt.h"

#include "oslayer/EmbeddedSignature.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/Utf.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <utility>

namespace oslayer {

namespace {

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// The DER encoding of an issuer name or a serial number, the form in which they are compared.
template <typename Object>
std::string derOf(const Object* object, int (*encode)(const Object*, unsigned char**))
{
    unsigned char* der = nullptr;
    const int size = encode(object, &der);
    if (size <= 0)
        return {};
    std::string result(reinterpret_cast<const char*>(der), static_cast<size_t>(size));
    OPENSSL_free(der);
    return result;
}

} // namespace

CertContext::CertContext() = default;
CertContext::CertContext(x509_st* certificate) : m_cert(certificate) {}
CertContext::~CertContext() { X509_free(m_cert); }
CertContext::CertContext(CertContext&& other) noexcept : m_cert(std::exchange(other.m_cert, nullptr)) {}
CertContext& CertContext::operator=(CertContext&& other) noexcept
{
    if (this != &other) {
        X509_free(m_cert);
        m_cert = std::exchange(other.m_cert, nullptr);
    }
    return *this;
}

CryptMsg::CryptMsg() = default;
CryptMsg::~CryptMsg() { CMS_ContentInfo_free(m_msg); }
CryptMsg::CryptMsg(CryptMsg&& other) noexcept : m_msg(std::exchange(other.m_msg, nullptr)) {}
CryptMsg& CryptMsg::operator=(CryptMsg&& other) noexcept
{
    if (this != &other)
        reset(std::exchange(other.m_msg, nullptr));
    return *this;
}
void CryptMsg::reset(CMS_ContentInfo_st* msg)
{
    CMS_ContentInfo_free(m_msg);
    m_msg = msg;
}

CertStore::CertStore() = default;
CertStore::~CertStore() { sk_X509_pop_free(m_certs, X509_free); }
CertStore::CertStore(CertStore&& other) noexcept : m_certs(std::exchange(other.m_certs, nullptr)) {}
CertStore& CertStore::operator=(CertStore&& other) noexcept
{
    if (this != &other)
        reset(std::exchange(other.m_certs, nullptr));
    return *this;
}
void CertStore::reset(stack_st_X509* certs)
{
    sk_X509_pop_free(m_certs, X509_free);
    m_certs = certs;
}

bool CryptQueryObject(const std::u16string& path, CertStore& store, CryptMsg& msg)
{
    // Only the signature: the body is the trust check's business.
    std::string signature;
    const DWORD error = ReadEmbeddedSignatureOnly(Utf16ToUtf8(path), signature);
    if (error != ERROR_SUCCESS) {
        SetLastError(error == ERROR_INVALID_DATA ? CRYPT_E_NO_MATCH : error);
        return false;
    }
    // The caller's OpenSSL error queue stays as it was: Windows calls do not touch it.
    ERR_set_mark();
    BioPtr bio(BIO_new_mem_buf(signature.data(), static_cast<int>(signature.size())), BIO_free);
    CMS_ContentInfo* parsed = bio ? d2i_CMS_bio(bio.get(), nullptr) : nullptr;
    ERR_pop_to_mark();
    if (!parsed || OBJ_obj2nid(CMS_get0_type(parsed)) != NID_pkcs7_signed) {
        CMS_ContentInfo_free(parsed);
        SetLastError(CRYPT_E_NO_MATCH);
        return false;
    }
    msg.reset(parsed);
    STACK_OF(X509)* certs = CMS_get1_certs(parsed);
    store.reset(certs ? certs : sk_X509_new_null());
    return true;
}

bool CryptMsgGetParam(const CryptMsg& msg, DWORD param, DWORD index, CMSG_SIGNER_INFO& info)
{
    if (!msg.get() || param != CMSG_SIGNER_INFO_PARAM) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(msg.get());
    if (!signers || index >= static_cast<DWORD>(sk_CMS_SignerInfo_num(signers))) {
        SetLastError(CRYPT_E_INVALID_INDEX);
        return false;
    }
    ASN1_OCTET_STRING* keyId = nullptr;
    X509_NAME* issuer = nullptr;
    ASN1_INTEGER* serial = nullptr;
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, static_cast<int>(index));
    if (CMS_SignerInfo_get0_signer_id(signer, &keyId, &issuer, &serial) != 1 || !issuer || !serial) {
        SetLastError(CRYPT_E_INVALID_INDEX);
        return false;
    }
    info.Issuer = derOf(issuer, i2d_X509_NAME);
    info.SerialNumber = derOf(serial, i2d_ASN1_INTEGER);
    return true;
}

CertContext CertFindCertificateInStore(const CertStore& store, const CMSG_SIGNER_INFO& signer)
{
    const int count = store.get() ? sk_X509_num(store.get()) : 0;
    for (int i = 0; i < count; ++i) {
        X509* cert = sk_X509_value(store.get(), i);
        if (derOf(X509_get_issuer_name(cert), i2d_X509_NAME) == signer.Issuer
            && derOf(X509_get0_serialNumber(cert), i2d_ASN1_INTEGER) == signer.SerialNumber) {
            X509_up_ref(cert);
            return CertContext(cert);
        }
    }
    SetLastError(CRYPT_E_NOT_FOUND);
    return CertContext();
}

DWORD CertGetNameStringW(const CertContext& cert, DWORD type, DWORD flags, char16_t* buffer,
                         DWORD capacity)
{
    if (!cert || type != CERT_NAME_SIMPLE_DISPLAY_TYPE || flags != 0 || !buffer || capacity == 0)
        return 0;
    std::u16string name;
    const X509_NAME* subject = X509_get_subject_name(cert.get());
    const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (at >= 0) {
        ERR_set_mark();
        unsigned char* utf8 = nullptr;
        const int size = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
        ERR_pop_to_mark();
        if (size >= 0) {
            name = Utf8ToUtf16(std::string(reinterpret_cast<const char*>(utf8), static_cast<size_t>(size)));
            OPENSSL_free(utf8);
        }
        // A terminated string cannot hold an inner zero: such a name would read as its prefix.
        if (name.find(u'\0') != std::u16string::npos)
            name.clear();
    }
    const size_t length = std::min<size_t>(name.size(), capacity - 1);
    name.copy(buffer, length);
    buffer[length] = u'\0';
    return static_cast<DWORD>(length + 1);
}

} // namespace oslayer
