#include "oslayer/TickCount64.h"

#include "oslayer/CaseFold.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/SystemVersion.h"
#include "oslayer/Tick.h"

#include <atomic>

#include <cstring>
#include <time.h>

namespace oslayer {

namespace {

const char kKernel32 = 0; // its address is the module handle

DWORD TickCount32()
{
    return GetTickCount();
}

} // namespace

ULONGLONG GetTickCount64()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<ULONGLONG>(now.tv_sec) * 1000u + static_cast<ULONGLONG>(now.tv_nsec) / 1000000u;
}

HMODULE GetModuleHandleW(const std::u16string& moduleName)
{
    if (EqualsIgnoreCase(moduleName, u"kernel32.dll"))
        return &kKernel32;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

namespace {
std::atomic<bool> isWow64ProcessExported {true};
} // namespace

void SetIsWow64ProcessExportedForTest(bool exported)
{
    isWow64ProcessExported = exported;
}

FARPROC GetProcAddress(HMODULE module, const char* name)
{
    if (module == &kKernel32 && name) {
        if (std::strcmp(name, "IsWow64Process") == 0 && isWow64ProcessExported) {
            const IsWow64ProcessFunction function = &IsWow64Process;
            return reinterpret_cast<FARPROC>(function);
        }
        if (std::strcmp(name, "GetTickCount64") == 0)
            return reinterpret_cast<FARPROC>(&GetTickCount64);
        if (std::strcmp(name, "GetTickCount") == 0)
            return reinterpret_cast<FARPROC>(&TickCount32);
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

} // namespace oslayer
