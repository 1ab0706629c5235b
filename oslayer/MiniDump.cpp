#include "oslayer/MiniDump.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/LoadedModules.h"
#include "oslayer/StackWalk.h"
#include "oslayer/Utf.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

namespace oslayer {
namespace {

constexpr DWORD kThreadListStream = 3;
constexpr DWORD kModuleListStream = 4;
constexpr DWORD kMemoryListStream = 5;
constexpr DWORD kExceptionStream = 6;
constexpr DWORD kSystemInfoStream = 7;
constexpr DWORD kStreamCount = 5;
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kContextSize = 1232;
constexpr std::size_t kThreadSize = 48;
constexpr std::size_t kModuleSize = 108;
constexpr std::size_t kExceptionStreamSize = 168;
constexpr std::size_t kSystemInfoSize = 56;
constexpr std::size_t kStackBelowPointer = 128; // the red zone below the stack pointer
constexpr std::size_t kStackAbovePointer = 64 * 1024;
constexpr std::size_t kLargestFullMemoryMapping = std::size_t(64) << 20;

class DumpImage {
public:
    std::size_t size() const { return m_bytes.size(); }
    const std::string& bytes() const { return m_bytes; }
    std::size_t reserve(std::size_t count)
    {
        align();
        const std::size_t at = m_bytes.size();
        m_bytes.append(count, '\0');
        return at;
    }
    std::size_t append(const void* data, std::size_t count)
    {
        const std::size_t at = reserve(count);
        std::memcpy(&m_bytes[at], data, count);
        return at;
    }
    template <typename T> void put(std::size_t at, T value) { std::memcpy(&m_bytes[at], &value, sizeof value); }
    // A MINIDUMP_STRING: byte length, UTF-16 text, terminator.
    std::size_t appendString(const std::string& text)
    {
        const std::u16string wide = Utf8ToUtf16(text);
        const std::size_t at = reserve(4 + wide.size() * 2 + 2);
        put<std::uint32_t>(at, static_cast<std::uint32_t>(wide.size() * 2));
        std::memcpy(&m_bytes[at + 4], wide.data(), wide.size() * 2);
        return at;
    }

private:
    void align()
    {
        while (m_bytes.size() % 8)
            m_bytes.push_back('\0');
    }
    std::string m_bytes;
};

struct MemoryRange {
    std::uint64_t start;
    std::uint32_t size;
    std::uint32_t rva;
};

std::size_t AppendContext(DumpImage& image, const CONTEXT& c)
{
    const std::size_t at = image.reserve(kContextSize);
    image.put<std::uint32_t>(at + 48, CONTEXT_FULL);
    image.put<std::uint32_t>(at + 68, c.EFlags);
    const std::uint64_t integers[] = {c.Rax, c.Rcx, c.Rdx, c.Rbx, c.Rsp, c.Rbp, c.Rsi, c.Rdi, c.R8,
                                      c.R9,  c.R10, c.R11, c.R12, c.R13, c.R14, c.R15, c.Rip};
    for (std::size_t i = 0; i < sizeof integers / sizeof integers[0]; ++i)
        image.put<std::uint64_t>(at + 120 + i * 8, integers[i]);
    return at;
}

// The readable part of [start, start + size), shrunk from its top until it reads.
bool AppendMemory(DumpImage& image, std::uint64_t start, std::size_t size, std::vector<MemoryRange>& ranges)
{
    std::vector<char> bytes(size);
    while (size >= 16 && !ReadProcessMemorySafely(reinterpret_cast<const void*>(start), bytes.data(), size))
        size /= 2;
    if (size < 16)
        return false;
    const std::size_t at = image.append(bytes.data(), size);
    ranges.push_back({start, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(at)});
    return true;
}

MemoryRange AppendStack(DumpImage& image, const CONTEXT& context, std::vector<MemoryRange>& ranges)
{
    std::uintptr_t base = 0;
    std::uintptr_t limit = 0;
    std::uint64_t start = context.Rsp > kStackBelowPointer ? context.Rsp - kStackBelowPointer : 0;
    std::uint64_t end = context.Rsp + kStackAbovePointer;
    if (GetCurrentThreadStackBounds(&base, &limit) && context.Rsp >= limit && context.Rsp < base && end > base)
        end = base;
    if (!AppendMemory(image, start, static_cast<std::size_t>(end - start), ranges))
        return {0, 0, 0};
    return ranges.back();
}

void AppendPrivateMappings(DumpImage& image, std::vector<MemoryRange>& ranges)
{
    std::ifstream maps("/proc/self/maps");
    std::size_t total = 0;
    for (std::string line; std::getline(maps, line);) {
        unsigned long long start = 0;
        unsigned long long end = 0;
        char permissions[8] = {};
        if (std::sscanf(line.c_str(), "%llx-%llx %7s", &start, &end, permissions) != 3)
            continue;
        if (permissions[0] != 'r' || permissions[3] != 'p' || line.find("[v") != std::string::npos)
            continue;
        const std::size_t size = static_cast<std::size_t>(end - start);
        if (size > kLargestFullMemoryMapping || total + size > kMiniDumpFullMemoryLimit)
            continue;
        if (AppendMemory(image, start, size, ranges))
            total += ranges.back().size;
    }
}

void WriteSystemInfo(DumpImage& image, std::size_t entry)
{
    const std::size_t at = image.reserve(kSystemInfoSize);
    image.put<std::uint16_t>(at, 9); // AMD64
    image.put<std::uint16_t>(at + 2, 6);
    const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    image.put<std::uint8_t>(at + 6, static_cast<std::uint8_t>(processors > 255 ? 255 : processors));
    image.put<std::uint8_t>(at + 7, 1); // a workstation
    image.put<std::uint32_t>(at + 20, kMiniDumpPlatformLinux);
    const std::size_t servicePack = image.appendString("");
    image.put<std::uint32_t>(at + 24, static_cast<std::uint32_t>(servicePack));
    image.put<std::uint32_t>(entry, kSystemInfoStream);
    image.put<std::uint32_t>(entry + 4, static_cast<std::uint32_t>(kSystemInfoSize));
    image.put<std::uint32_t>(entry + 8, static_cast<std::uint32_t>(at));
}

void WriteModules(DumpImage& image, std::size_t entry)
{
    const std::vector<LoadedModule> modules = ListLoadedModules();
    std::vector<std::size_t> names;
    for (const LoadedModule& module : modules)
        names.push_back(image.appendString(module.path));
    const std::size_t size = 4 + modules.size() * kModuleSize;
    const std::size_t at = image.reserve(size);
    image.put<std::uint32_t>(at, static_cast<std::uint32_t>(modules.size()));
    for (std::size_t i = 0; i < modules.size(); ++i) {
        const std::size_t m = at + 4 + i * kModuleSize;
        image.put<std::uint64_t>(m, modules[i].base);
        image.put<std::uint32_t>(m + 8, static_cast<std::uint32_t>(modules[i].size));
        image.put<std::uint32_t>(m + 20, static_cast<std::uint32_t>(names[i]));
    }
    image.put<std::uint32_t>(entry, kModuleListStream);
    image.put<std::uint32_t>(entry + 4, static_cast<std::uint32_t>(size));
    image.put<std::uint32_t>(entry + 8, static_cast<std::uint32_t>(at));
}

} // namespace

bool MiniDumpWriteDump(DWORD, std::FILE* file, DWORD dumpType, const MINIDUMP_EXCEPTION_INFORMATION* exceptionParam)
{
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    CONTEXT context;
    EXCEPTION_RECORD record;
    if (exceptionParam && exceptionParam->ExceptionPointers) {
        context = *exceptionParam->ExceptionPointers->ContextRecord;
        record = *exceptionParam->ExceptionPointers->ExceptionRecord;
    } else {
        ucontext_t here;
        ::getcontext(&here);
        context.Rip = static_cast<std::uint64_t>(here.uc_mcontext.gregs[REG_RIP]);
        context.Rsp = static_cast<std::uint64_t>(here.uc_mcontext.gregs[REG_RSP]);
        context.Rbp = static_cast<std::uint64_t>(here.uc_mcontext.gregs[REG_RBP]);
    }
    const DWORD threadId = exceptionParam && exceptionParam->ThreadId
                               ? exceptionParam->ThreadId
                               : static_cast<DWORD>(::syscall(SYS_gettid));

    DumpImage image;
    image.reserve(kHeaderSize + kStreamCount * 12);
    const std::size_t directory = kHeaderSize;
    image.put<std::uint32_t>(0, MINIDUMP_SIGNATURE);
    image.put<std::uint32_t>(4, MINIDUMP_VERSION);
    image.put<std::uint32_t>(8, kStreamCount);
    image.put<std::uint32_t>(12, static_cast<std::uint32_t>(directory));
    image.put<std::uint32_t>(20, static_cast<std::uint32_t>(std::time(nullptr)));
    image.put<std::uint64_t>(24, dumpType);

    WriteSystemInfo(image, directory);

    std::vector<MemoryRange> ranges;
    const MemoryRange stack = AppendStack(image, context, ranges);
    const std::size_t contextAt = AppendContext(image, context);
    const std::size_t threads = image.reserve(4 + kThreadSize);
    image.put<std::uint32_t>(threads, 1);
    image.put<std::uint32_t>(threads + 4, threadId);
    image.put<std::uint64_t>(threads + 4 + 24, stack.start);
    image.put<std::uint32_t>(threads + 4 + 32, stack.size);
    image.put<std::uint32_t>(threads + 4 + 36, stack.rva);
    image.put<std::uint32_t>(threads + 4 + 40, static_cast<std::uint32_t>(kContextSize));
    image.put<std::uint32_t>(threads + 4 + 44, static_cast<std::uint32_t>(contextAt));
    image.put<std::uint32_t>(directory + 12, kThreadListStream);
    image.put<std::uint32_t>(directory + 16, static_cast<std::uint32_t>(4 + kThreadSize));
    image.put<std::uint32_t>(directory + 20, static_cast<std::uint32_t>(threads));

    const std::size_t exception = image.reserve(kExceptionStreamSize);
    image.put<std::uint32_t>(exception, threadId);
    image.put<std::uint32_t>(exception + 8, record.ExceptionCode);
    image.put<std::uint32_t>(exception + 12, record.ExceptionFlags);
    image.put<std::uint64_t>(exception + 24, reinterpret_cast<std::uintptr_t>(record.ExceptionAddress));
    image.put<std::uint32_t>(exception + 32, record.NumberParameters);
    for (DWORD i = 0; i < record.NumberParameters && i < EXCEPTION_MAXIMUM_PARAMETERS; ++i)
        image.put<std::uint64_t>(exception + 40 + i * 8, record.ExceptionInformation[i]);
    image.put<std::uint32_t>(exception + 160, static_cast<std::uint32_t>(kContextSize));
    image.put<std::uint32_t>(exception + 164, static_cast<std::uint32_t>(contextAt));
    image.put<std::uint32_t>(directory + 24, kExceptionStream);
    image.put<std::uint32_t>(directory + 28, static_cast<std::uint32_t>(kExceptionStreamSize));
    image.put<std::uint32_t>(directory + 32, static_cast<std::uint32_t>(exception));

    WriteModules(image, directory + 36);

    if (dumpType & MiniDumpWithFullMemory)
        AppendPrivateMappings(image, ranges);
    const std::size_t memorySize = 4 + ranges.size() * 16;
    const std::size_t memory = image.reserve(memorySize);
    image.put<std::uint32_t>(memory, static_cast<std::uint32_t>(ranges.size()));
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        image.put<std::uint64_t>(memory + 4 + i * 16, ranges[i].start);
        image.put<std::uint32_t>(memory + 4 + i * 16 + 8, ranges[i].size);
        image.put<std::uint32_t>(memory + 4 + i * 16 + 12, ranges[i].rva);
    }
    image.put<std::uint32_t>(directory + 48, kMemoryListStream);
    image.put<std::uint32_t>(directory + 52, static_cast<std::uint32_t>(memorySize));
    image.put<std::uint32_t>(directory + 56, static_cast<std::uint32_t>(memory));

    if (std::fwrite(image.bytes().data(), 1, image.size(), file) != image.size() || std::fflush(file) != 0) {
        SetLastError(ErrnoToWinError(errno));
        return false;
    }
    return true;
}

} // namespace oslayer
