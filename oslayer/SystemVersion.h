#pragma once
// The Windows version this machine root reports (RtlGetVersion, GetVersionExW,
// VerifyVersionInfoW), and whether the system is 64-bit (IsWow64Process).
//
// The version is kept in <root>/system/osversion, lines of "key=value" with the keys major,
// minor, build, servicePackMajor, servicePackMinor, productType (1 workstation, 2 domain
// controller, 3 server) and csd (the service-pack text). Missing keys, or a missing file, read as
// Windows 10.0.19045, workstation, service pack 0.0.

#include "oslayer/NtStatus.h"
#include "oslayer/Processes.h"
#include "oslayer/WinError.h"

#include <cstdint>

namespace oslayer {

using DWORDLONG = std::uint64_t;

struct OSVERSIONINFOEXW {
    DWORD dwOSVersionInfoSize = 0;
    DWORD dwMajorVersion = 0;
    DWORD dwMinorVersion = 0;
    DWORD dwBuildNumber = 0;
    DWORD dwPlatformId = 0;
    char16_t szCSDVersion[128] = {};
    std::uint16_t wServicePackMajor = 0;
    std::uint16_t wServicePackMinor = 0;
    std::uint16_t wSuiteMask = 0;
    std::uint8_t wProductType = 0;
    std::uint8_t wReserved = 0;
};
static_assert(sizeof(OSVERSIONINFOEXW) == 284, "callers pass this size");
// The size of the shorter OSVERSIONINFOW, which ends before the service-pack numbers.
constexpr DWORD kOsVersionInfoSize = 276;

constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
constexpr std::uint8_t VER_NT_WORKSTATION = 1;
constexpr std::uint8_t VER_NT_DOMAIN_CONTROLLER = 2;
constexpr std::uint8_t VER_NT_SERVER = 3;

// VerifyVersionInfoW type bits.
constexpr DWORD VER_MINORVERSION = 0x01;
constexpr DWORD VER_MAJORVERSION = 0x02;
constexpr DWORD VER_BUILDNUMBER = 0x04;
constexpr DWORD VER_PLATFORMID = 0x08;
constexpr DWORD VER_SERVICEPACKMINOR = 0x10;
constexpr DWORD VER_SERVICEPACKMAJOR = 0x20;
constexpr DWORD VER_SUITENAME = 0x40;
constexpr DWORD VER_PRODUCT_TYPE = 0x80;

// Conditions.
constexpr std::uint8_t VER_EQUAL = 1;
constexpr std::uint8_t VER_GREATER = 2;
constexpr std::uint8_t VER_GREATER_EQUAL = 3;
constexpr std::uint8_t VER_LESS = 4;
constexpr std::uint8_t VER_LESS_EQUAL = 5;
constexpr std::uint8_t VER_AND = 6;
constexpr std::uint8_t VER_OR = 7;

// Fills `info`; its dwOSVersionInfoSize must be 276 or 284, else STATUS_INVALID_PARAMETER.
NTSTATUS RtlGetVersion(OSVERSIONINFOEXW& info);
// The same facts; false with ERROR_INSUFFICIENT_BUFFER (122) when dwOSVersionInfoSize is not
// 276 or 284 (the service-pack fields are filled only for 284).
bool GetVersionExW(OSVERSIONINFOEXW& info);

DWORDLONG VerSetConditionMask(DWORDLONG conditionMask, DWORD typeMask, std::uint8_t condition);
// Compares the running version with `info` for the fields in `typeMask`. Major, minor and the
// service-pack numbers compare as one version (the condition of the most significant field
// asked for), as Windows does. False with ERROR_OLD_WIN_VERSION (1150) when the test fails, or
// ERROR_INVALID_PARAMETER for an empty type mask or a field without condition.
bool VerifyVersionInfoW(const OSVERSIONINFOEXW& info, DWORD typeMask, DWORDLONG conditionMask);

// True on a 64-bit kernel: this process then runs as the 32-bit program would under WOW64.
bool IsWow64Process(const ProcessHandle& process, bool& wow64Process);
// Its type, for callers that look it up by name in kernel32 (TickCount64.h).
using IsWow64ProcessFunction = bool (*)(const ProcessHandle&, bool&);

} // namespace oslayer
