#include "support/debug/ReportWriter.h"

#include "oslayer/Account.h"
#include "oslayer/DebuggerPresence.h"
#include "oslayer/Exceptions.h"
#include "oslayer/LoadedModules.h"
#include "oslayer/MemoryStatus.h"
#include "oslayer/NativeSystemInfo.h"
#include "oslayer/ProcessSnapshot.h"
#include "oslayer/SharedFileOpen.h"
#include "oslayer/StackWalk.h"
#include "oslayer/SystemVersion.h"
#include "oslayer/ToolhelpSnapshot.h"
#include "oslayer/Utf.h"
#include "oslayer/VersionInfo.h"
#include "oslayer/WinSock.h"
#include "support/callstack/Disassembler.h"
#include "support/stdc/Print.h"
#include "support/stdc/ProcessPath.h"
#include "support/stdc/Strftime.h"
#include "support/stdc/String.h"
#include "support/thread/Thread.h"

#include <cstring>
#include <memory>
#include <elf.h>
#include <link.h>

namespace Yarro {
namespace Debug {
namespace {

constexpr std::size_t kLongestCountedWrite = 1000000;
constexpr const char* kUnavailable = "(info currently unavailable for this platform or process)\r\n";
constexpr const char* kBufferTooSmall = "<buffer too small>";
// User space of x86-64 ends below 2^47; the first 64 KiB are never mapped.
constexpr std::uintptr_t kLowestValidAddress = 0x10000;
constexpr std::uintptr_t kHighestValidAddress = 0x800000000000;
constexpr std::size_t kMaxListedModules = 256;

const char* OsName(const oslayer::OSVERSIONINFOEXW& v)
{
    const bool workstation = v.wProductType == 1;
    if (v.dwMajorVersion < 5)
        return "Windows 98 or earlier";
    if (v.dwMajorVersion == 5)
        return v.dwMinorVersion == 0 ? "Windows 2000" : "Windows XP";
    if (v.dwMajorVersion == 6 && v.dwMinorVersion <= 3) {
        static const char* const kNames[4][2] = {{"Windows Vista", "Windows Server 2008"},
                                                 {"Windows 7", "Windows Server 2008 R2"},
                                                 {"Windows 8", "Windows Server 2012"},
                                                 {"Windows 8.1", "Windows Server 2012 R2"}};
        return kNames[v.dwMinorVersion][workstation ? 0 : 1];
    }
    return "Unknown, probably a successor to Windows 7 or Windows server 2008.";
}

struct MemoryViewCall {
    ReportWriter* writer;
    const void* start;
    std::size_t length;
    const void* highlight;
    const char* prefix;
    bool result;
};

struct DisassemblyCall {
    ReportWriter* writer;
    const void* start;
    std::size_t length;
    const void* instructionPointer;
    bool result;
};

oslayer::LONG TakeEveryWriterException(oslayer::EXCEPTION_POINTERS*, void*) { return oslayer::EXCEPTION_EXECUTE_HANDLER; }

std::uintptr_t ModuleEntryPoint(const oslayer::LoadedModule& module)
{
    ElfW(Ehdr) header {};
    if (!oslayer::ReadProcessMemorySafely(reinterpret_cast<const void*>(module.base), &header, sizeof header)
        || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_entry == 0)
        return 0;
    return static_cast<std::uintptr_t>(header.e_entry + module.loadBias);
}

} // namespace

ReportWriter::ReportWriter(Allocator::ICoreAllocator* allocator)
    : mpAllocator(allocator ? allocator : Callstack::GetAllocator())
{
}

ReportWriter::~ReportWriter() { CloseReport(); }

Allocator::ICoreAllocator* ReportWriter::GetAllocator() const { return mpAllocator; }

void ReportWriter::SetAllocator(Allocator::ICoreAllocator* allocator) { mpAllocator = allocator; }

int ReportWriter::GetOption(int index) const { return index >= 0 && index < kOptionCount ? mOptions[index] : 0; }

void ReportWriter::SetOption(int index, int value)
{
    if (index >= 0 && index < kOptionCount)
        mOptions[index] = value;
}

void ReportWriter::SetThread(const Thread::ThreadId* threadId, const Thread::ThreadId* systemThreadId)
{
    mThreadId = threadId ? *threadId : 0;
    mSystemThreadId = systemThreadId ? *systemThreadId : 0;
}

void ReportWriter::SetCallstack(void* const* addresses, std::size_t count)
{
    mCallstackCount = count < kCallstackCapacity ? count : kCallstackCapacity;
    for (std::size_t i = 0; i < mCallstackCount; ++i)
        mCallstack[i] = addresses[i];
}

std::size_t ReportWriter::GetReportFileExtension(char* buffer, std::size_t capacity)
{
    return StdC::Strlcpy(buffer, ".txt", capacity);
}

bool ReportWriter::OpenReport(const char* path)
{
    if (mpFile)
        return false;
    if (path)
        StdC::Strlcpy(mFileName, path, sizeof mFileName);
    mpFile = oslayer::_fsopen(mFileName, "wb", oslayer::_SH_DENYWR);
    return mpFile != nullptr;
}

void ReportWriter::CloseReport()
{
    if (mpFile) {
        std::fclose(mpFile);
        mpFile = nullptr;
    }
}

bool ReportWriter::BeginReport(const char*) { return true; }

bool ReportWriter::EndReport() { return true; }

bool ReportWriter::BeginSection(const char* name)
{
    // Each section, thread and call-stack entry is a step of a crash path that moves on.
    oslayer::NoteCrashProgress();
    if (mSectionDepth++ == 0)
        return WriteFormatted("[%s]\r\n", name);
    return false;
}

bool ReportWriter::EndSection(const char*)
{
    --mSectionDepth;
    return WriteNewline();
}

bool ReportWriter::WriteLine(const char* text, bool lineEnd)
{
    // The line end follows even when the text could not go everywhere (a derived writer may
    // keep the text while its file is closed).
    const bool written = Write(text, std::strlen(text));
    return (!lineEnd || Write("\r\n", 2)) && written;
}

bool ReportWriter::FormatInto(const char* format, va_list args)
{
    const int length = StdC::Vsnprintf(mFormatBuffer, sizeof mFormatBuffer, format, args);
    return length >= 1 && length < static_cast<int>(sizeof mFormatBuffer);
}

bool ReportWriter::WriteFormatted(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool fits = FormatInto(format, args);
    va_end(args);
    if (!fits) {
        Write(kBufferTooSmall, std::strlen(kBufferTooSmall));
        return false;
    }
    return Write(mFormatBuffer, std::strlen(mFormatBuffer));
}

bool ReportWriter::WriteKeyValue(const char* key, const char* value)
{
    return Write(key, std::strlen(key)) && Write(": ", 2) && Write(value, std::strlen(value)) && Write("\r\n", 2);
}

bool ReportWriter::WriteKeyValueFormatted(const char* key, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool fits = FormatInto(format, args);
    va_end(args);
    if (!fits) {
        WriteKeyValue(key, kBufferTooSmall);
        return false;
    }
    return WriteKeyValue(key, mFormatBuffer);
}

bool ReportWriter::WriteNewline() { return Write("\r\n", 2); }

bool ReportWriter::Flush() { return mpFile && std::fflush(mpFile) == 0; }

bool ReportWriter::Write(const char* text, std::size_t length)
{
    if (!mpFile || !text)
        return false;
    if (length > kLongestCountedWrite)
        length = std::strlen(text);
    const std::size_t written = std::fwrite(text, 1, length, mpFile);
    // Every piece goes out at once: a second fault keeps what was written.
    std::fflush(mpFile);
    return written == length;
}

long ReportWriter::GetPosition() { return mpFile ? std::ftell(mpFile) : 0; }

void ReportWriter::SetPosition(long offset)
{
    if (mpFile)
        std::fseek(mpFile, offset, SEEK_SET);
}

bool ReportWriter::OpenReportForReading()
{
    if (mpFile)
        return false;
    mpFile = oslayer::_fsopen(mFileName, "rb", oslayer::_SH_DENYNO);
    return mpFile != nullptr;
}

int ReportWriter::ReadReport(void* buffer, std::size_t length)
{
    if (!mpFile)
        return -1;
    const std::size_t n = std::fread(buffer, 1, length, mpFile);
    return std::ferror(mpFile) ? -1 : static_cast<int>(n);
}

void ReportWriter::CloseReportForReading() { CloseReport(); }

std::size_t ReportWriter::GetTimeText(char* buffer, std::size_t capacity, const std::tm* time)
{
    std::tm now {};
    if (!time) {
        const std::time_t seconds = std::time(nullptr);
        localtime_r(&seconds, &now);
        time = &now;
    }
    return StdC::Strftime(buffer, capacity, "%H.%M.%S", time, nullptr);
}

std::size_t ReportWriter::GetDateText(char* buffer, std::size_t capacity, const std::tm* time, bool fourDigitYear)
{
    std::tm now {};
    if (!time) {
        const std::time_t seconds = std::time(nullptr);
        localtime_r(&seconds, &now);
        time = &now;
    }
    return StdC::Strftime(buffer, capacity, fourDigitYear ? "%Y-%m-%d" : "%y-%m-%d", time, nullptr);
}

std::size_t ReportWriter::GetComputerNameText(char* buffer, std::size_t capacity)
{
    char name[256] = {};
    if (oslayer::GetHostName(name, static_cast<int>(sizeof name)) != 0 || name[0] == '\0')
        return StdC::Strlcpy(buffer, "(unknown machine name)", capacity);
    // The NetBIOS name is the host name's first label.
    if (char* dot = std::strchr(name, '.'))
        *dot = '\0';
    return StdC::Strlcpy(buffer, name, capacity);
}

std::size_t ReportWriter::GetModuleInfoFromAddress(const void* address, char* path, std::size_t capacity,
                                                   std::uint32_t* section, std::uintptr_t* offset)
{
    oslayer::DWORD sectionIndex = 0;
    std::uintptr_t sectionOffset = 0;
    const std::size_t length = Callstack::GetModuleFromAddress(address, path, capacity);
    if (length > 0 && oslayer::GetModuleSectionOfAddress(address, &sectionIndex, &sectionOffset)) {
        if (section)
            *section = sectionIndex;
        if (offset)
            *offset = sectionOffset;
        return length;
    }
    StdC::Strlcpy(path, "<unknown>", capacity);
    if (section)
        *section = 0;
    if (offset)
        *offset = 0;
    return 0;
}

bool ReportWriter::FormatAddress(const void* address, char* buffer, std::size_t capacity)
{
    std::uint32_t section = 0;
    std::uintptr_t offset = 0;
    const auto value = static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address));
    if (GetModuleInfoFromAddress(address, mScratchBuffer, sizeof mScratchBuffer, &section, &offset) > 0)
        StdC::Snprintf(buffer, capacity, "0x%016llx \"%s\":0x%04x:0x%08llx", value, mScratchBuffer, section,
                       static_cast<unsigned long long>(offset));
    else
        StdC::Snprintf(buffer, capacity, "0x%016llx <unknown module>", value);
    return true;
}

int ReportWriter::GetAddressSymbolText(char* buffer, std::size_t capacity, const void*, int)
{
    if (buffer && capacity)
        buffer[0] = '\0';
    return 0;
}

namespace {

// The machine's fully qualified name: the host name whole, as the resolver configuration names
// the machine (no look-up is made); false when it cannot be read.
bool GetComputerDnsNameText(char* buffer, std::size_t capacity)
{
    char name[256] = {};
    if (oslayer::GetHostName(name, static_cast<int>(sizeof name)) != 0 || name[0] == '\0')
        return false;
    StdC::Strlcpy(buffer, name, capacity);
    return true;
}

} // namespace

bool ReportWriter::WriteSystemInfo()
{
    char text[256];
    if (GetOption(kOptionReportComputerName)) {
        GetComputerNameText(text, sizeof text);
        if (!WriteKeyValue("Computer name", text))
            return false;
        if (GetComputerDnsNameText(text, sizeof text) && !WriteKeyValue("Computer DNS name", text))
            return false;
    }
    if (GetOption(kOptionReportProcessList)) {
        const std::string user = oslayer::CurrentUserName();
        if (!user.empty() && !WriteKeyValue("User name", user.c_str()))
            return false;
    }
    if (!WriteKeyValue("YARRO_PLATFORM", "Windows on X86"))
        return false;
    oslayer::OSVERSIONINFOEXW version;
    version.dwOSVersionInfoSize = sizeof version;
    if (oslayer::GetVersionExW(version)) {
        const std::string servicePack = oslayer::Utf16ToUtf8(version.szCSDVersion);
        if (!WriteKeyValue("OS name", OsName(version))
            || !WriteKeyValueFormatted("OS version number", "%u.%u.%u", version.dwMajorVersion,
                                       version.dwMinorVersion, version.dwBuildNumber)
            || !WriteKeyValue("OS service pack", servicePack.empty() ? "<none>" : servicePack.c_str()))
            return false;
    }
    if (!WriteKeyValue("Debugger present", oslayer::IsDebuggerPresent() ? "yes" : "no")
        || !WriteKeyValueFormatted("CPU count", "%d", Thread::GetProcessorCount()))
        return false;
    oslayer::SYSTEM_INFO system;
    oslayer::GetNativeSystemInfo(system);
    const char* type = system.wProcessorArchitecture == oslayer::PROCESSOR_ARCHITECTURE_AMD64   ? "x86-64"
                       : system.wProcessorArchitecture == oslayer::PROCESSOR_ARCHITECTURE_INTEL ? "x86"
                                                                                                : nullptr;
    if (type && !WriteKeyValue("Processor type", type))
        return false;
    if (!WriteKeyValueFormatted("Processor level", "%u", static_cast<unsigned>(system.wProcessorLevel))
        || !WriteKeyValueFormatted("Processor revision", "%u", static_cast<unsigned>(system.wProcessorRevision)))
        return false;
    oslayer::MEMORYSTATUSEX memory;
    if (oslayer::GlobalMemoryStatusEx(memory)) {
        const unsigned long long total = memory.ullTotalPhys >> 20;
        const unsigned long long available = memory.ullAvailPhys >> 20;
        const int load = memory.ullTotalPhys ? static_cast<int>(100 - memory.ullAvailPhys * 100 / memory.ullTotalPhys)
                                             : 0;
        if (!WriteKeyValueFormatted("Memory load", "%d%%", load)
            || !WriteKeyValueFormatted("Total physical memory", "%llu Mb", total)
            || !WriteKeyValueFormatted("Available physical memory", "%llu Mb", available)
            || !WriteKeyValueFormatted("Total page file memory", "%llu Mb",
                                       static_cast<unsigned long long>(memory.ullTotalPageFile >> 20))
            || !WriteKeyValueFormatted("Available page file memory", "%llu Mb",
                                       static_cast<unsigned long long>(memory.ullAvailPageFile >> 20))
            || !WriteKeyValueFormatted("Total virtual memory", "%llu Mb",
                                       static_cast<unsigned long long>(memory.ullTotalVirtual >> 20))
            || !WriteKeyValueFormatted("Free virtual memory", "%llu Mb",
                                       static_cast<unsigned long long>(memory.ullAvailVirtual >> 20)))
            return false;
    }
    return true;
}

bool ReportWriter::WriteApplicationInfo()
{
    char path[260] = {};
    if (StdC::GetCurrentProcessPath(path, sizeof path) >= sizeof path)
        path[0] = '\0';
#if defined(__clang__)
    const char* compiler = "clang " __clang_version__;
#else
    const char* compiler = "GCC " __VERSION__;
#endif
    WriteKeyValue("App path", path);
    WriteKeyValue("Language", "C++");
    WriteKeyValue("Compiler", compiler);
    WriteKeyValue("Addressing", "64 bit");
    oslayer::VS_FIXEDFILEINFO version {};
    if (path[0] && oslayer::GetFixedFileVersion(oslayer::Utf8ToUtf16(path), &version))
        WriteKeyValueFormatted("App version", "%u.%u.%u.%u", version.dwFileVersionMS >> 16,
                               version.dwFileVersionMS & 0xFFFF, version.dwFileVersionLS >> 16,
                               version.dwFileVersionLS & 0xFFFF);
    return true;
}

bool ReportWriter::WriteOpenFiles()
{
    for (const oslayer::OpenFileEntry& file : oslayer::ListCurrentProcessOpenFiles()) {
        if (!WriteFormatted("Size: %9llu Type: %4s Path: %s\r\n", static_cast<unsigned long long>(file.size),
                            file.directory ? "dir" : "file", file.path.c_str()))
            return false;
    }
    return true;
}

bool ReportWriter::WriteThreadList()
{
    const std::vector<oslayer::THREADENTRY32> threads = oslayer::ListCurrentProcessThreads();
    if (threads.empty()) {
        Write(kUnavailable, kWriteUpToTerminator);
        return false;
    }
    for (const oslayer::THREADENTRY32& thread : threads) {
        oslayer::NoteCrashProgress();
        const bool exceptionThread = thread.th32ThreadID == mSystemThreadId;
        if (!WriteKeyValueFormatted("Thread", "SysThreadId (DWORD): %u%s, Windows thread base priority: %ld",
                                    thread.th32ThreadID, exceptionThread ? " (exception thread)" : "",
                                    thread.tpBasePri))
            return false;
        if (!exceptionThread)
            WriteThreadCallstack(nullptr, thread.th32ThreadID, false, nullptr);
    }
    return true;
}

bool ReportWriter::WriteProcessList()
{
    if (!GetOption(kOptionReportProcessList)) {
        Write("kOptionReportProcessList is currently disabled. Use ReportWriter::SetOption to enable it.\r\n",
              kWriteUpToTerminator);
        return false;
    }
    oslayer::ToolhelpSnapshot snapshot = oslayer::CreateToolhelp32Snapshot(oslayer::TH32CS_SNAPPROCESS, 0);
    oslayer::PROCESSENTRY32W entry;
    if (!snapshot.isValid() || !oslayer::Process32FirstW(snapshot, entry)) {
        Write(kUnavailable, kWriteUpToTerminator);
        return false;
    }
    do {
        if (!WriteFormatted("0x%08x %s\r\n", entry.th32ProcessID, oslayer::Utf16ToUtf8(entry.szExeFile).c_str()))
            return false;
    } while (oslayer::Process32NextW(snapshot, entry));
    return true;
}

bool ReportWriter::WriteDisassemblyLines(const void* start, std::size_t length, const void* instructionPointer)
{
    Callstack::NullDisassembler disassembler;
    Callstack::DisassemblyRecord record;
    const char* at = static_cast<const char*>(start);
    const char* end = at + length;
    bool marked = false;
    while (at < end) {
        const char* next = static_cast<const char*>(disassembler.Disassemble(at, end, record, 0, 0));
        const bool here = !marked && next >= static_cast<const char*>(instructionPointer);
        marked = marked || here;
        if (!WriteFormatted(here ? "%s => %s %s\r\n" : "%s    %s %s\r\n", record.mAddress, record.mMnemonic,
                            record.mOperands))
            return false;
        if (next <= at)
            break;
        at = next;
    }
    return true;
}

bool ReportWriter::WriteDisassembly(const void* start, std::size_t length, const void* instructionPointer)
{
    const auto first = reinterpret_cast<std::uintptr_t>(start);
    if (first == 0 || length == 0 || first + length < first) {
        Write("Instruction pointer appears to point to invalid memory.\r\n", kWriteUpToTerminator);
        return false;
    }
    DisassemblyCall call {this, start, length, instructionPointer, true};
    const bool faulted = oslayer::RunStructuredGuard(
        [](void* raw) {
            auto* c = static_cast<DisassemblyCall*>(raw);
            c->result = c->writer->WriteDisassemblyLines(c->start, c->length, c->instructionPointer);
        },
        &call, TakeEveryWriterException, nullptr);
    if (faulted) {
        Write("Disassembly write failed due to an exception.\r\n", kWriteUpToTerminator);
        return false;
    }
    return call.result;
}

bool ReportWriter::WriteMemoryLines(const void* start, std::size_t length, const void* highlight, const char* prefix)
{
    auto first = reinterpret_cast<std::uintptr_t>(start);
    if (first + length > kHighestValidAddress)
        first = kHighestValidAddress - length;
    const std::uintptr_t end = first + length;
    const auto marked = reinterpret_cast<std::uintptr_t>(highlight);
    const std::size_t prefixLength = prefix ? std::strlen(prefix) : 0;
    bool firstLine = true;
    for (std::uintptr_t line = first & ~std::uintptr_t(15); line < end; line += 16) {
        unsigned char bytes[16] = {};
        const bool lineReadable = oslayer::ReadProcessMemorySafely(reinterpret_cast<const void*>(line), bytes, 16);
        char cells[16 * 3 + 1] = {};
        char characters[16 + 1] = {};
        for (int i = 0; i < 16; ++i) {
            const std::uintptr_t at = line + static_cast<std::uintptr_t>(i);
            char* cell = cells + i * 3;
            if (at < first || at >= end) {
                std::memcpy(cell, "   ", 3);
                characters[i] = ' ';
                continue;
            }
            cell[0] = at == marked ? '<' : (at == marked + 1 && marked != 0 ? '>' : ' ');
            unsigned char value = bytes[i];
            const bool readable
                = lineReadable || oslayer::ReadProcessMemorySafely(reinterpret_cast<const void*>(at), &value, 1);
            if (readable) {
                static const char kHex[] = "0123456789abcdef";
                cell[1] = kHex[value >> 4];
                cell[2] = kHex[value & 15];
                characters[i] = value >= 0x20 && value <= 0x7E ? static_cast<char>(value) : '.';
            } else {
                cell[1] = cell[2] = '?';
                characters[i] = '?';
            }
        }
        if (prefix) {
            if (firstLine) {
                if (!Write(prefix, prefixLength))
                    return false;
            } else {
                for (std::size_t i = 0; i < prefixLength; ++i)
                    if (!Write(" ", 1))
                        return false;
            }
        }
        firstLine = false;
        if (!WriteFormatted("%016llx |%s | %s |\r\n", static_cast<unsigned long long>(line), cells, characters))
            return false;
    }
    return true;
}

bool ReportWriter::WriteMemoryView(const void* start, std::size_t length, const void* highlight, const char* prefix)
{
    const auto first = reinterpret_cast<std::uintptr_t>(start);
    if (first < kLowestValidAddress || first >= kHighestValidAddress) {
        if (prefix && !Write(prefix, std::strlen(prefix)))
            return false;
        return WriteFormatted("%016llx | Address appears to be invalid.\r\n", static_cast<unsigned long long>(first));
    }
    MemoryViewCall call {this, start, length, highlight, prefix, true};
    const bool faulted = oslayer::RunStructuredGuard(
        [](void* raw) {
            auto* c = static_cast<MemoryViewCall*>(raw);
            c->result = c->writer->WriteMemoryLines(c->start, c->length, c->highlight, c->prefix);
        },
        &call, TakeEveryWriterException, nullptr);
    if (faulted) {
        Write("Memory view write failed due to an exception.\r\n", kWriteUpToTerminator);
        return true;
    }
    return call.result;
}

bool ReportWriter::WriteStackData(const void* stackPointer, std::size_t length)
{
    auto base = reinterpret_cast<std::uintptr_t>(Callstack::GetStackBase());
    auto limit = reinterpret_cast<std::uintptr_t>(Callstack::GetStackLimit());
    if (base < limit)
        std::swap(base, limit);
    const auto sp = reinterpret_cast<std::uintptr_t>(stackPointer);
    const std::uintptr_t top = base ? base : sp + 1024;
    const std::uintptr_t bottom = limit ? limit - 16 * 1024 : sp - 1024;
    if (bottom <= sp && sp < top) {
        const std::uintptr_t from = (sp > bottom ? sp : bottom) & ~std::uintptr_t(15);
        const std::uintptr_t to = ((sp + length < top ? sp + length : top) + 15) & ~std::uintptr_t(15);
        return WriteMemoryView(reinterpret_cast<const void*>(from), to - from, stackPointer, nullptr);
    }
    return WriteFormatted("Stack pointer (%p) appears to point to invalid memory or some other thread's memory.\r\n",
                          stackPointer);
}

bool ReportWriter::WriteModuleList()
{
    const std::vector<oslayer::LoadedModule> modules = oslayer::ListLoadedModules();
    if (modules.empty()) {
        Write("Failed to enumerate modules.\r\n", kWriteUpToTerminator);
        return true;
    }
    std::size_t count = modules.size();
    if (count > kMaxListedModules) {
        Write("Module count exceeds our enumeration limit of 256. Only 256 will be displayed.\r\n",
              kWriteUpToTerminator);
        count = kMaxListedModules;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const oslayer::LoadedModule& module = modules[i];
        const std::size_t slash = module.path.find_last_of('/');
        const std::string name = "\"" + (slash == std::string::npos ? module.path : module.path.substr(slash + 1)) + "\"";
        const std::string path = "\"" + module.path + "\"";
        if (!WriteFormatted("base 0x%016llx size 0x%08llx entry 0x%016llx %-48s %s\r\n",
                            static_cast<unsigned long long>(module.base), static_cast<unsigned long long>(module.size),
                            static_cast<unsigned long long>(ModuleEntryPoint(module)), name.c_str(), path.c_str()))
            return false;
    }
    return true;
}

bool ReportWriter::WriteRegisters(const oslayer::CONTEXT& c)
{
    const struct {
        const char* name;
        std::uint64_t value;
    } registers[] = {{"rip", c.Rip}, {"rax", c.Rax}, {"rbx", c.Rbx}, {"rcx", c.Rcx}, {"rdx", c.Rdx},
                     {"rsi", c.Rsi}, {"rdi", c.Rdi}, {"rbp", c.Rbp}, {"rsp", c.Rsp}, {"r8", c.R8},
                     {"r9", c.R9},   {"r10", c.R10}, {"r11", c.R11}, {"r12", c.R12}, {"r13", c.R13},
                     {"r14", c.R14}, {"r15", c.R15}, {"efl", c.EFlags}};
    for (const auto& r : registers)
        if (!WriteKeyValueFormatted(r.name, "%016llx", static_cast<unsigned long long>(r.value)))
            return false;
    return true;
}

bool ReportWriter::WriteRegisterMemory(const oslayer::CONTEXT* c)
{
    if (!c) {
        Write("Unable to display register memory; no thread context is available.\r\n", kWriteUpToTerminator);
        return false;
    }
    const struct {
        const char* prefix;
        std::uint64_t value;
    } registers[] = {{"rax ", c->Rax}, {"rbx ", c->Rbx}, {"rcx ", c->Rcx}, {"rdx ", c->Rdx},
                     {"rsi ", c->Rsi}, {"rdi ", c->Rdi}, {"rsp ", c->Rsp}, {"rbp ", c->Rbp}};
    for (const auto& r : registers) {
        const auto* at = reinterpret_cast<const void*>(r.value);
        if (!WriteMemoryView(at, 32, at, r.prefix))
            return false;
    }
    return true;
}

bool ReportWriter::WriteThreadCallstack(Thread::ThreadHandle, Thread::ThreadId threadId, bool currentThread,
                                        Callstack::AddressRepCache* cache)
{
    Callstack::CallstackContext context;
    if (currentThread) {
        Callstack::GetCallstackContext(context, static_cast<Thread::ThreadHandle>(nullptr));
        if (!WriteLine("Callstack:", true))
            return false;
        if (mCallstackCount > 0)
            return WriteCallstackEntries(mCallstack, mCallstackCount, kThreadCallstackLookupFlags, true, cache);
        return WriteCallstackFromCallstackContext(context, kThreadCallstackLookupFlags, true, cache);
    }
    if (!Callstack::GetCallstackContext(context, threadId))
        return false;
    if (!WriteLine("Callstack:", true))
        return false;
    return WriteCallstackFromCallstackContext(context, kThreadCallstackLookupFlags, true, cache);
}

bool ReportWriter::WriteCallstackFromContext(const oslayer::CONTEXT& context, int lookupFlags, bool compact,
                                             Callstack::AddressRepCache* cache)
{
    if (mCallstackCount > 0)
        return WriteCallstackEntries(mCallstack, mCallstackCount, lookupFlags, compact, cache);
    Callstack::CallstackContext walkFrom;
    Callstack::GetCallstackContext(walkFrom, context);
    return WriteCallstackFromCallstackContext(walkFrom, lookupFlags, compact, Callstack::GetAddressRepCache());
}

bool ReportWriter::WriteCallstackFromCallstackContext(const Callstack::CallstackContext& context, int lookupFlags,
                                                      bool compact, Callstack::AddressRepCache* cache)
{
    void* addresses[kCallstackCapacity];
    const std::size_t count = Callstack::GetCallstack(addresses, kCallstackCapacity, &context);
    if (count == 0) {
        Write("Callstack not available\r\n", kWriteUpToTerminator);
        return false;
    }
    return WriteCallstackEntries(addresses, count, lookupFlags, compact, cache);
}

bool ReportWriter::WriteCallstackEntries(void* const* addresses, std::size_t count, int lookupFlags, bool compact,
                                         Callstack::AddressRepCache* cache)
{
    std::unique_ptr<Callstack::AddressRepCache> temporary;
    if (!cache)
        cache = Callstack::GetAddressRepCache();
    if (!cache) {
        temporary = std::make_unique<Callstack::AddressRepCache>(mpAllocator);
        cache = temporary.get();
    }
    for (std::size_t i = 0; i < count; ++i) {
        oslayer::NoteCrashProgress();
        const char* texts[Callstack::kARTCount] = {};
        int numbers[Callstack::kARTCount] = {};
        const auto address = reinterpret_cast<std::uintptr_t>(addresses[i]);
        const int found = cache->GetAddressRep(lookupFlags, address, texts, numbers, true);
        const auto has = [&](Callstack::AddressRepType type) {
            return (found & (1 << type)) && texts[type] && texts[type][0] != '\0';
        };
        bool ok = true;
        if (compact) {
            if (has(Callstack::kARTFileLine))
                ok = WriteFormatted("%#p %s: %d\r\n", addresses[i], texts[Callstack::kARTFileLine],
                                    numbers[Callstack::kARTFileLine]);
            else if (has(Callstack::kARTFunction))
                ok = WriteFormatted("%#p %s + %d\r\n", addresses[i], texts[Callstack::kARTFunction],
                                    numbers[Callstack::kARTFunction]);
            else
                ok = WriteFormatted("%#p\r\n", addresses[i]);
        } else {
            BeginSection("Callstack entry");
            if (Callstack::GetModuleFromAddress(addresses[i], mScratchBuffer, sizeof mScratchBuffer) > 0)
                ok = WriteLine(mScratchBuffer, true);
            if (ok && has(Callstack::kARTAddress))
                ok = WriteLine(texts[Callstack::kARTAddress], true);
            if (ok && has(Callstack::kARTFileLine))
                ok = WriteFormatted("%s: %d\r\n", texts[Callstack::kARTFileLine], numbers[Callstack::kARTFileLine]);
            if (ok && has(Callstack::kARTFunction))
                ok = WriteFormatted("%s + %d\r\n", texts[Callstack::kARTFunction], numbers[Callstack::kARTFunction]);
            if (ok && has(Callstack::kARTSource))
                ok = WriteLine(texts[Callstack::kARTSource], true);
            ok = EndSection("Callstack entry") && ok;
        }
        if (!ok)
            return false;
    }
    return true;
}

} // namespace Debug
} // namespace Yarro
