#pragma once
// Version resources of programs (GetFileVersionInfoSizeW, GetFileVersionInfoW, VerQueryValueW).
// The build writes a program's version into its read-only ELF section ".velmar_version"
// (cmake/VelmarVersionResource.cmake): NUL-terminated texts, the first "VelmarVersionInfo/1",
// then "Key=value" entries. "FileVersion" and "ProductVersion" (four numbers joined by dots) also
// make the fixed part; "Translation" lists the language and code page pairs, each as eight
// hexadecimal digits, separated by commas (default 040904b0); a key "llllcccc\Name" belongs to
// that translation alone, a plain "Name" to every translation; keys starting with "@" are marks of the program (such as
// "@requestedExecutionLevel=requireAdministrator") and not part of the string table. Reading a
// file parses its section headers only; nothing of it is loaded or run.

#include "oslayer/WinError.h"

#include <cstdint>
#include <string>

namespace oslayer {

constexpr char kVersionSectionName[] = ".velmar_version";

struct VS_FIXEDFILEINFO {
    DWORD dwSignature;  // 0xFEEF04BD
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};

constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;

// The size of the version block of `fileName`; 0 with the last error set when there is none
// (ERROR_RESOURCE_TYPE_NOT_FOUND, 1813, for a file without the section). `handle` receives 0.
DWORD GetFileVersionInfoSizeW(const std::u16string& fileName, DWORD* handle);
// Fills `data` with the block; `length` must be at least the size above
// (ERROR_INSUFFICIENT_BUFFER otherwise).
bool GetFileVersionInfoW(const std::u16string& fileName, DWORD handle, DWORD length, void* data);
// Points `*buffer` into `block`:
//   "\"                                  the VS_FIXEDFILEINFO; `*length` in bytes
//   "\VarFileInfo\Translation"           pairs of 16-bit language and code page; bytes
//   "\StringFileInfo\llllcccc\Name"      the value text; characters with the terminating NUL
// Parts compare without case. False with ERROR_RESOURCE_TYPE_NOT_FOUND when the block has no
// such entry.
bool VerQueryValueW(const void* block, const std::u16string& subBlock, const void** buffer, unsigned* length);

// The fixed part of a file's version block (the three calls above in one); false with the last
// error of the call that failed.
bool GetFixedFileVersion(const std::u16string& fileName, VS_FIXEDFILEINFO* info);

// Whether the program carries the mark that it must run with administrator rights.
bool FileRequiresAdministrator(const std::u16string& fileName);

} // namespace oslayer
