#pragma once
// The embedded code signature of an executable: a DER CMS (PKCS #7) SignedData over every byte
// before it, followed by a fixed trailer. The signature sits after the ELF image, where the
// loader never looks, so a signed program runs and reads its own sections unchanged.
//
//     [ body ][ signature (DER) ][ "VelmarSignature:" + 8 lower-case hex digits: signature size ]
//
// cmake/VelmarSigning.cmake writes this layout; the two must stay the same.

#include "oslayer/WinError.h"

#include <string>

namespace oslayer {

constexpr char kEmbeddedSignatureMagic[] = "VelmarSignature:";
constexpr size_t kEmbeddedSignatureMagicSize = sizeof(kEmbeddedSignatureMagic) - 1;
constexpr size_t kEmbeddedSignatureTrailerSize = kEmbeddedSignatureMagicSize + 8;

// The largest signed file that is read whole: well above the largest program the maker ships.
constexpr unsigned long long kMaxSignedFileSize = 1ULL << 30;

// Splits the signed file at `path` into its body and its DER signature. ERROR_SUCCESS; the read
// error of the file (ERROR_FILE_TOO_LARGE above kMaxSignedFileSize, ERROR_BAD_EXE_FORMAT for a
// file with a hole: a signed file is written whole); or ERROR_INVALID_DATA when it carries no
// intact trailer.
DWORD ReadEmbeddedSignature(const std::string& path, std::string& body, std::string& signature);
// The DER signature alone, read from the file's end without its body; the same results.
DWORD ReadEmbeddedSignatureOnly(const std::string& path, std::string& signature);

} // namespace oslayer
