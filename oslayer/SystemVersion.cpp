#include "oslayer/SystemVersion.h"

#include "oslayer/TextSplit.h"
#include "oslayer/AtomicFile.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/Utf.h"

#include <cstdlib>
#include <algorithm>
#include <iterator>
#include <map>
#include <sys/utsname.h>

namespace oslayer {

namespace {

constexpr DWORD kOsVersionInfoExSize = sizeof(OSVERSIONINFOEXW);

std::map<std::string, std::string> readVersionFile()
{
    std::map<std::string, std::string> keys;
    std::string text;
    if (ReadWholeFile(MachineRootPath("system/osversion"), text) != ERROR_SUCCESS)
        return keys;
    for (const std::string& line : SplitText(text, '\n', false)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

DWORD number(const std::map<std::string, std::string>& keys, const char* key, DWORD fallback)
{
    const auto it = keys.find(key);
    if (it == keys.end() || it->second.empty() || it->second.find_first_not_of("0123456789") != std::string::npos)
        return fallback;
    return static_cast<DWORD>(std::strtoul(it->second.c_str(), nullptr, 10));
}

OSVERSIONINFOEXW currentVersion()
{
    const auto keys = readVersionFile();
    OSVERSIONINFOEXW v;
    v.dwMajorVersion = number(keys, "major", 10);
    v.dwMinorVersion = number(keys, "minor", 0);
    v.dwBuildNumber = number(keys, "build", 19045);
    v.dwPlatformId = VER_PLATFORM_WIN32_NT;
    v.wServicePackMajor = static_cast<std::uint16_t>(number(keys, "servicePackMajor", 0));
    v.wServicePackMinor = static_cast<std::uint16_t>(number(keys, "servicePackMinor", 0));
    v.wProductType = static_cast<std::uint8_t>(number(keys, "productType", VER_NT_WORKSTATION));
    v.wSuiteMask = 0x0100; // VER_SUITE_SINGLEUSERTS, as a workstation reports
    const auto csd = keys.find("csd");
    if (csd != keys.end()) {
        const std::u16string text = Utf8ToUtf16(csd->second).substr(0, 127);
        text.copy(v.szCSDVersion, text.size());
    }
    return v;
}

void fill(OSVERSIONINFOEXW& info)
{
    const DWORD size = info.dwOSVersionInfoSize;
    OSVERSIONINFOEXW v = currentVersion();
    if (size == kOsVersionInfoExSize) {
        info = v;
    } else {
        // The short form has no service-pack numbers, suite or product type.
        info.dwMajorVersion = v.dwMajorVersion;
        info.dwMinorVersion = v.dwMinorVersion;
        info.dwBuildNumber = v.dwBuildNumber;
        info.dwPlatformId = v.dwPlatformId;
        std::copy(std::begin(v.szCSDVersion), std::end(v.szCSDVersion), info.szCSDVersion);
    }
    info.dwOSVersionInfoSize = size;
}

std::uint8_t conditionOf(DWORDLONG mask, DWORD typeBit)
{
    unsigned index = 0;
    while (!((typeBit >> index) & 1))
        ++index;
    return static_cast<std::uint8_t>((mask >> (index * 3)) & 7);
}

bool compare(std::uint64_t system, std::uint64_t wanted, std::uint8_t condition)
{
    switch (condition) {
    case VER_EQUAL: return system == wanted;
    case VER_GREATER: return system > wanted;
    case VER_GREATER_EQUAL: return system >= wanted;
    case VER_LESS: return system < wanted;
    case VER_LESS_EQUAL: return system <= wanted;
    case VER_AND: return (system & wanted) == wanted;
    case VER_OR: return (system & wanted) != 0;
    default: return false;
    }
}

} // namespace

NTSTATUS RtlGetVersion(OSVERSIONINFOEXW& info)
{
    if (info.dwOSVersionInfoSize != kOsVersionInfoSize && info.dwOSVersionInfoSize != kOsVersionInfoExSize)
        return STATUS_INVALID_PARAMETER;
    fill(info);
    return STATUS_SUCCESS;
}

bool GetVersionExW(OSVERSIONINFOEXW& info)
{
    if (info.dwOSVersionInfoSize != kOsVersionInfoSize && info.dwOSVersionInfoSize != kOsVersionInfoExSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    fill(info);
    return true;
}

DWORDLONG VerSetConditionMask(DWORDLONG conditionMask, DWORD typeMask, std::uint8_t condition)
{
    for (unsigned index = 0; index < 8; ++index) {
        if ((typeMask >> index) & 1) {
            conditionMask &= ~(static_cast<DWORDLONG>(7) << (index * 3));
            conditionMask |= static_cast<DWORDLONG>(condition & 7) << (index * 3);
        }
    }
    return conditionMask;
}

bool VerifyVersionInfoW(const OSVERSIONINFOEXW& info, DWORD typeMask, DWORDLONG conditionMask)
{
    if (typeMask == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    for (unsigned index = 0; index < 8; ++index) {
        if (((typeMask >> index) & 1) && conditionOf(conditionMask, 1u << index) == 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
    }
    const OSVERSIONINFOEXW system = currentVersion();
    bool ok = true;

    // Major, minor, service-pack major and minor read as one version number, most significant
    // first; the condition is the one of the most significant field asked for.
    struct Field {
        DWORD bit;
        std::uint64_t system;
        std::uint64_t wanted;
    };
    const Field versionFields[] = {
        {VER_MAJORVERSION, system.dwMajorVersion, info.dwMajorVersion},
        {VER_MINORVERSION, system.dwMinorVersion, info.dwMinorVersion},
        {VER_SERVICEPACKMAJOR, system.wServicePackMajor, info.wServicePackMajor},
        {VER_SERVICEPACKMINOR, system.wServicePackMinor, info.wServicePackMinor},
    };
    std::uint8_t versionCondition = 0;
    int order = 0; // -1, 0, 1: system below, equal to, above the wanted version
    for (const Field& f : versionFields) {
        if (!(typeMask & f.bit))
            continue;
        if (!versionCondition)
            versionCondition = conditionOf(conditionMask, f.bit);
        if (order == 0 && f.system != f.wanted)
            order = f.system < f.wanted ? -1 : 1;
    }
    if (versionCondition)
        ok = compare(static_cast<std::uint64_t>(order + 1), 1, versionCondition);

    const Field otherFields[] = {
        {VER_BUILDNUMBER, system.dwBuildNumber, info.dwBuildNumber},
        {VER_PLATFORMID, system.dwPlatformId, info.dwPlatformId},
        {VER_SUITENAME, system.wSuiteMask, info.wSuiteMask},
        {VER_PRODUCT_TYPE, system.wProductType, info.wProductType},
    };
    for (const Field& f : otherFields)
        if (ok && (typeMask & f.bit))
            ok = compare(f.system, f.wanted, conditionOf(conditionMask, f.bit));
    if (!ok)
        SetLastError(ERROR_OLD_WIN_VERSION);
    return ok;
}

bool IsWow64Process(const ProcessHandle& process, bool& wow64Process)
{
    if (!process.isValid()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    utsname name {};
    if (::uname(&name) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    const std::string machine = name.machine;
    wow64Process = machine == "x86_64" || machine == "aarch64" || machine == "ppc64le" || machine == "s390x" ||
                   machine == "riscv64";
    return true;
}

} // namespace oslayer
