#pragma once
// WinVerifyTrust for the embedded signatures of EmbeddedSignature.h. A file is trusted only when
// its trailer is intact, the signature covers exactly the bytes before it, and every signer's
// certificate chains to a certificate in <root>/trust and may sign code. No system certificate
// store, no revocation check and no network are consulted.

#include "oslayer/Guid.h"
#include "oslayer/WinError.h"

#include <cstdint>
#include <string>

namespace oslayer {

using LONG = std::int32_t;

extern const GUID WINTRUST_ACTION_GENERIC_VERIFY_V2;

constexpr DWORD WTD_UI_NONE = 2;
constexpr DWORD WTD_REVOKE_NONE = 0;
constexpr DWORD WTD_CHOICE_FILE = 1;
constexpr DWORD WTD_STATEACTION_IGNORE = 0;
constexpr DWORD WTD_CACHE_ONLY_URL_RETRIEVAL = 0x00001000;

// The trust results of the file check.
constexpr LONG TRUST_E_PROVIDER_UNKNOWN = static_cast<LONG>(0x800B0001);
constexpr LONG TRUST_E_ACTION_UNKNOWN = static_cast<LONG>(0x800B0002);
constexpr LONG TRUST_E_SUBJECT_FORM_UNKNOWN = static_cast<LONG>(0x800B0003);
constexpr LONG TRUST_E_NOSIGNATURE = static_cast<LONG>(0x800B0100);
constexpr LONG CERT_E_EXPIRED = static_cast<LONG>(0x800B0101);
constexpr LONG CERT_E_UNTRUSTEDROOT = static_cast<LONG>(0x800B0109);
constexpr LONG CERT_E_WRONG_USAGE = static_cast<LONG>(0x800B0110);
constexpr LONG TRUST_E_BAD_DIGEST = static_cast<LONG>(0x80096010);

struct WINTRUST_FILE_INFO {
    DWORD cbStruct = sizeof(WINTRUST_FILE_INFO);
    const char16_t* pcwszFilePath = nullptr;
    int hFile = -1; // an open descriptor is not supported: the path is read
    const GUID* pgKnownSubject = nullptr;
};

struct WINTRUST_DATA {
    DWORD cbStruct = sizeof(WINTRUST_DATA);
    void* pPolicyCallbackData = nullptr;
    void* pSIPClientData = nullptr;
    DWORD dwUIChoice = WTD_UI_NONE;
    DWORD fdwRevocationChecks = WTD_REVOKE_NONE;
    DWORD dwUnionChoice = WTD_CHOICE_FILE;
    WINTRUST_FILE_INFO* pFile = nullptr;
    DWORD dwStateAction = WTD_STATEACTION_IGNORE;
    void* hWVTStateData = nullptr;
    const char16_t* pwszURLReference = nullptr;
    DWORD dwProvFlags = 0;
    DWORD dwUIContext = 0;
};

// 0 when the file named by data.pFile is trusted; otherwise a trust error above, or
// HRESULT_FROM_WIN32 of the error that kept the file from being read. `hwnd` is ignored.
LONG WinVerifyTrust(void* hwnd, const GUID& action, WINTRUST_DATA& data);

} // namespace oslayer
