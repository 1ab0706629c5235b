#pragma once
// The CryptoAPI message and certificate calls that read the signer of an embedded signature
// (CryptQueryObject, CryptMsgGetParam, CertFindCertificateInStore, CertGetNameStringW), over the
// embedded-signature layout of EmbeddedSignature.h. Handles are owning objects: destroying a
// CertContext is CertFreeCertificateContext, and so on.

#include "oslayer/WinError.h"

#include <cstdint>
#include <memory>
#include <string>

struct x509_st;
struct CMS_ContentInfo_st;
struct stack_st_X509;

namespace oslayer {

// A certificate (PCCERT_CONTEXT).
class CertContext {
public:
    CertContext();
    explicit CertContext(x509_st* certificate); // takes ownership
    ~CertContext();
    CertContext(CertContext&&) noexcept;
    CertContext& operator=(CertContext&&) noexcept;

    explicit operator bool() const { return m_cert != nullptr; }
    x509_st* get() const { return m_cert; }

private:
    x509_st* m_cert = nullptr;
};

// An opened signed message (HCRYPTMSG).
class CryptMsg {
public:
    CryptMsg();
    ~CryptMsg();
    CryptMsg(CryptMsg&&) noexcept;
    CryptMsg& operator=(CryptMsg&&) noexcept;
    CMS_ContentInfo_st* get() const { return m_msg; }
    void reset(CMS_ContentInfo_st* msg);

private:
    CMS_ContentInfo_st* m_msg = nullptr;
};

// The certificates a signed message carries (HCERTSTORE).
class CertStore {
public:
    CertStore();
    ~CertStore();
    CertStore(CertStore&&) noexcept;
    CertStore& operator=(CertStore&&) noexcept;
    stack_st_X509* get() const { return m_certs; }
    void reset(stack_st_X509* certs);

private:
    stack_st_X509* m_certs = nullptr;
};

// The fields of CMSG_SIGNER_INFO that identify the signer's certificate: its issuer name and
// serial number, both DER-encoded.
struct CMSG_SIGNER_INFO {
    std::string Issuer;
    std::string SerialNumber;
};

constexpr DWORD CMSG_SIGNER_INFO_PARAM = 6;
constexpr DWORD CRYPT_E_INVALID_INDEX = 0x80091008;
constexpr DWORD CRYPT_E_NOT_FOUND = 0x80092004;
constexpr DWORD CRYPT_E_NO_MATCH = 0x80092009;
constexpr DWORD CERT_NAME_SIMPLE_DISPLAY_TYPE = 4;

// CryptQueryObject for a file holding an embedded PKCS #7 signature in binary form: opens the
// signed message and its certificate store. False (last error set) when the file is unreadable
// or carries no signature.
bool CryptQueryObject(const std::u16string& path, CertStore& store, CryptMsg& msg);

// CryptMsgGetParam(CMSG_SIGNER_INFO_PARAM): signer `index` of the message. False
// (CRYPT_E_INVALID_INDEX) when there is no such signer or it is not named by issuer and serial.
bool CryptMsgGetParam(const CryptMsg& msg, DWORD param, DWORD index, CMSG_SIGNER_INFO& info);

// CertFindCertificateInStore(CERT_FIND_SUBJECT_CERT): the store's certificate with this issuer
// and serial number, or a null context (CRYPT_E_NOT_FOUND).
CertContext CertFindCertificateInStore(const CertStore& store, const CMSG_SIGNER_INFO& signer);

// CertGetNameStringW with CERT_NAME_SIMPLE_DISPLAY_TYPE: the subject common name, cut to
// `capacity` - 1 characters and terminated. Returns the characters written including the
// terminator (1 for a certificate without a common name), or 0 for a null certificate, another
// type, or no room.
DWORD CertGetNameStringW(const CertContext& cert, DWORD type, DWORD flags, char16_t* buffer,
                         DWORD capacity);

// The cryptographic provider's random bytes (CryptAcquireContextW, CryptGenRandom,
// CryptReleaseContext), over getrandom(2). Only the default provider of type PROV_RSA_FULL without
// a container exists; failures set the last error.
using HCRYPTPROV = std::uintptr_t;
constexpr DWORD PROV_RSA_FULL = 1;
constexpr DWORD CRYPT_NEWKEYSET = 0x8;
constexpr DWORD NTE_BAD_KEYSET = 0x80090016;

bool CryptAcquireContextW(HCRYPTPROV* provider, const wchar_t* container, const wchar_t* providerName, DWORD type,
                          DWORD flags);
// Flags must be 0; `length` bytes of the kernel's random source.
bool CryptGenRandom(HCRYPTPROV provider, DWORD length, std::uint8_t* buffer);
bool CryptReleaseContext(HCRYPTPROV provider, DWORD flags);

enum class CryptProviderFailure {
    None,
    AcquireOnce,   // the next acquire fails with NTE_BAD_KEYSET (a retry with CRYPT_NEWKEYSET works)
    AcquireAlways, // every acquire fails with NTE_BAD_KEYSET
    Generate,      // every CryptGenRandom fails
};
void SetCryptProviderFailureForTesting(CryptProviderFailure failure);

} // namespace oslayer
