// Telling a symbol file's kind, listing the loaded modules, and formatting raw symbol names.

#include "support/callstack/AddressRep.h"
#include "support/callstack/Demangle.h"

#include "oslayer/LoadedModules.h"
#include "oslayer/UnDecorateSymbolName.h"
#include "support/io/FileStream.h"
#include "support/io/Path.h"
#include "support/stdc/String.h"
#include "support/stdc/TextEncoding.h"
#include "support/thread/Mutex.h"

#include <cstdlib>
#include <cstring>

namespace Yarro {
namespace Callstack {

namespace {

Thread::Mutex& undecorationLock()
{
    static Thread::Mutex lock;
    return lock;
}

// Taken at start-up so that the first crash never has to create it.
const bool gLockCreated = (undecorationLock(), true);

std::uint64_t bigEndian64(const unsigned char* p)
{
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

bool extensionIs(const char16_t* path, const char16_t* extension)
{
    return StdC::Stricmp(IO::Path::GetFileExtension(path), extension) == 0;
}

bool contains(const char* buffer, const char* text)
{
    return StdC::Strstr(buffer, text) != nullptr;
}

// The file name without its extension, letters below 256 compared without case.
bool sameModuleName(const char* a, const char* b)
{
    const char* aName = IO::Path::GetFileName(a);
    const char* bName = IO::Path::GetFileName(b);
    const char* aEnd = IO::Path::GetFileExtension(aName);
    const char* bEnd = IO::Path::GetFileExtension(bName);
    if (aEnd - aName != bEnd - bName)
        return false;
    for (; aName != aEnd; ++aName, ++bName) {
        auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
        if (fold(static_cast<unsigned char>(*aName)) != fold(static_cast<unsigned char>(*bName)))
            return false;
    }
    return true;
}

} // namespace

void LockUndecoration()
{
    undecorationLock().Lock();
}

void UnlockUndecoration()
{
    undecorationLock().Unlock();
}

SymbolFileKind DetectSymbolFileKind(const char16_t* path)
{
    IO::FileStream file(path);
    if (!file.Open())
        return kSymbolFileKindNone;
    char buffer[4096] = {};
    std::uint64_t n = file.Read(buffer, sizeof buffer - 1);
    if (n == IO::IStream::kSizeTypeError)
        return kSymbolFileKindNone;
    if (n >= 24 && std::memcmp(buffer, "SCE\0", 4) == 0) {
        const std::uint64_t offset = bigEndian64(reinterpret_cast<unsigned char*>(buffer) + 16);
        std::memset(buffer, 0, sizeof buffer);
        if (offset > static_cast<std::uint64_t>(INT64_MAX) || !file.SetPosition(static_cast<std::int64_t>(offset)))
            return kSymbolFileKindNone;
        n = file.Read(buffer, sizeof buffer - 1);
        if (n == IO::IStream::kSizeTypeError)
            return kSymbolFileKindNone;
    }
    if (n >= 4 && std::memcmp(buffer, "\x7f" "ELF", 4) == 0)
        return kSymbolFileKindELF;
    // The text tests stop at the first zero byte, as the buffer is read as text.
    if (extensionIs(path, u".map") || extensionIs(path, u".txt")) {
        if (contains(buffer, "Timestamp is"))
            return kSymbolFileKindMapMSVC;
        if (contains(buffer, "Address  Size     Align Out     In      File    Symbol"))
            return kSymbolFileKindMapSN;
        if (contains(buffer, "# Path:") && contains(buffer, "# Arch:"))
            return kSymbolFileKindMapApple;
        return kSymbolFileKindMapGCC;
    }
    if (extensionIs(path, u".pdb")) {
        if (std::strncmp(buffer, "Microsoft C/C++ MSF 7.00", 24) == 0)
            return kSymbolFileKindPDB7;
        if (std::strncmp(buffer, "Microsoft C/C++ MSF 8.00", 24) == 0)
            return kSymbolFileKindPDB8;
    }
    return kSymbolFileKindNone;
}

std::size_t EnumerateModules(ModuleInfo* records, std::size_t capacity)
{
    const std::vector<oslayer::LoadedModule> modules = oslayer::ListLoadedModules();
    const std::size_t count = std::min<std::size_t>(modules.size(), 256);
    if (!records)
        return count;
    const std::size_t filled = std::min(capacity, count);
    for (std::size_t i = 0; i < filled; ++i) {
        const oslayer::LoadedModule& m = modules[i];
        ModuleInfo& r = records[i];
        r.mModuleHandle = const_cast<void*>(m.handle);
        r.mPath.assign(m.path.c_str());
        const char* name = IO::Path::GetFileName(r.mPath.c_str());
        r.mName.assign(name, IO::Path::GetFileExtension(name));
        r.mBaseAddress = m.base;
        r.mSize = m.size;
    }
    return filled;
}

std::uint64_t GetModuleBaseAddress(const char* moduleName)
{
    if (!moduleName) {
        const auto modules = oslayer::ListLoadedModules();
        return modules.empty() ? 0 : modules.front().base;
    }
    char16_t path[260];
    const std::ptrdiff_t n = StdC::Utf8ToUtf16(path, moduleName, 260);
    if (n < 0 || n > 259)
        return 0;
    return GetModuleBaseAddress(path);
}

std::uint64_t GetModuleBaseAddress(const char16_t* modulePath)
{
    char name[260 * 3];
    if (StdC::Utf16ToUtf8(name, modulePath, sizeof name) < 0)
        return 0;
    const auto modules = oslayer::ListLoadedModules();
    if (modules.empty())
        return 0;
    for (const auto& m : modules)
        if (sameModuleName(m.path.c_str(), name))
            return m.base;
    return 0;
}

void PrepareMsvcDecoratedName(char* name)
{
    if (std::strncmp(name, "MY_", 3) != 0 && std::strncmp(name, "LSI", 3) != 0)
        return;
    char* start = nullptr;
    for (char* p = name; *p; ++p) {
        if (*p == '?' || (*p == '@' && p[1] == '?')) {
            start = *p == '?' ? p : p + 1;
            break;
        }
    }
    if (!start) {
        name[0] = '\0';
        return;
    }
    std::memmove(name, start, std::strlen(start) + 1);
    if (char* tilde = std::strchr(name, '~'))
        *tilde = '\0';
}

std::size_t DemangleItaniumName(const char* name, char* buffer, std::size_t capacity)
{
    if (!capacity)
        return 0;
    if (std::strncmp(name, "__Z", 3) == 0)
        ++name;
    int status = 0;
    char* demangled = Demangle(name, nullptr, nullptr, &status);
    const std::size_t n = StdC::Strlcpy(buffer, status == 0 && demangled ? demangled : name, capacity);
    std::free(demangled);
    return std::min(n, capacity - 1);
}

std::size_t FormatSymbolName(const char* name, char* buffer, std::size_t capacity, int style)
{
    if (!capacity)
        return 0;
    switch (style) {
    case kSymbolNameStyleMSVC: {
        char prepared[2049];
        StdC::Strlcpy(prepared, name, sizeof prepared);
        PrepareMsvcDecoratedName(prepared);
        buffer[0] = '\0';
        const oslayer::DWORD n = WithUndecorationLock([&] {
            return oslayer::UnDecorateSymbolName(prepared, buffer, static_cast<oslayer::DWORD>(capacity), 0x2E0);
        });
        if (n == 0)
            buffer[0] = '\0';
        return n;
    }
    case kSymbolNameStyleGCC:
    case kSymbolNameStyleSN:
    case kSymbolNameStyleApple:
        return DemangleItaniumName(name, buffer, capacity);
    default: {
        const std::size_t n = StdC::Strlcpy(buffer, name, capacity);
        return std::min(n, capacity - 1);
    }
    }
}

} // namespace Callstack
} // namespace Yarro
