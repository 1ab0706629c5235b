#pragma once
// The crash report's text: sections of key-value lines, call stacks with symbols, memory views and
// the machine's and the process's state. Every line ends in "\r\n"; all output passes through the
// virtual Write, so a derived writer can send it elsewhere. Texts are built in two fixed buffers
// and on the stack: the writer runs inside the exception filter of a crashed process.

#include "oslayer/Exceptions.h"
#include "support/allocator/ICoreAllocator.h"
#include "support/callstack/AddressRep.h"
#include "support/callstack/Callstack.h"
#include "support/thread/ThreadRecord.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace Yarro {
namespace Debug {

class ReportWriter {
public:
    enum Option {
        kOptionReportProcessList = 1, // the process list and the "User name" line
        kOptionReportComputerName = 2 // the "Computer name" and "Computer DNS name" lines
    };
    static constexpr int kOptionCount = 4;
    static constexpr int kCallstackCapacity = 48;
    static constexpr std::size_t kFileNameCapacity = 256;
    static constexpr std::size_t kFormatBufferSize = 1024;
    static constexpr std::size_t kScratchBufferSize = 512;
    // Thread call stacks always look up file and line, function and offset, and the module text.
    static constexpr int kThreadCallstackLookupFlags = 11;

    explicit ReportWriter(Allocator::ICoreAllocator* allocator = nullptr);
    virtual ~ReportWriter();
    ReportWriter(const ReportWriter&) = delete;
    ReportWriter& operator=(const ReportWriter&) = delete;

    virtual Allocator::ICoreAllocator* GetAllocator() const;
    virtual void SetAllocator(Allocator::ICoreAllocator* allocator);
    virtual int GetOption(int index) const;
    virtual void SetOption(int index, int value);
    virtual void SetThread(const Thread::ThreadId* threadId, const Thread::ThreadId* systemThreadId);
    virtual void SetCallstack(void* const* addresses, std::size_t count);
    virtual std::size_t GetReportFileExtension(char* buffer, std::size_t capacity);
    virtual bool OpenReport(const char* path);
    virtual void CloseReport();
    virtual bool BeginReport(const char* title);
    virtual bool EndReport();
    virtual bool BeginSection(const char* name);
    virtual bool EndSection(const char* name);
    virtual bool WriteLine(const char* text, bool lineEnd);
    virtual bool WriteFormatted(const char* format, ...);
    virtual bool WriteKeyValue(const char* key, const char* value);
    virtual bool WriteKeyValueFormatted(const char* key, const char* format, ...);
    virtual bool WriteNewline();
    virtual bool Flush();
    // The formatting slots use the library's printing engine ("%#p" and friends).
    // A length above 1000000 means up to the terminator. The writer's own slots pass
    // kWriteUpToTerminator, the one length that every derived Write also reads so.
    static constexpr std::size_t kWriteUpToTerminator = 0xFFFFFFFF;
    virtual bool Write(const char* text, std::size_t length);
    virtual long GetPosition();
    virtual void SetPosition(long offset);
    virtual bool OpenReportForReading();
    virtual int ReadReport(void* buffer, std::size_t length);
    virtual void CloseReportForReading();
    virtual std::size_t GetTimeText(char* buffer, std::size_t capacity, const std::tm* time);
    virtual std::size_t GetDateText(char* buffer, std::size_t capacity, const std::tm* time, bool fourDigitYear);
    virtual std::size_t GetComputerNameText(char* buffer, std::size_t capacity);
    virtual std::size_t GetModuleInfoFromAddress(const void* address, char* path, std::size_t capacity,
                                                 std::uint32_t* section, std::uintptr_t* offset);
    virtual bool FormatAddress(const void* address, char* buffer, std::size_t capacity);
    virtual int GetAddressSymbolText(char* buffer, std::size_t capacity, const void* address, int flags);
    virtual bool WriteSystemInfo();
    virtual bool WriteApplicationInfo();
    virtual bool WriteOpenFiles();
    virtual bool WriteThreadList();
    virtual bool WriteProcessList();
    virtual bool WriteDisassembly(const void* start, std::size_t length, const void* instructionPointer);
    virtual bool WriteMemoryView(const void* start, std::size_t length, const void* highlight, const char* prefix);
    virtual bool WriteStackData(const void* stackPointer, std::size_t length);
    virtual bool WriteModuleList();
    virtual bool WriteRegisters(const oslayer::CONTEXT& context);
    virtual bool WriteRegisterMemory(const oslayer::CONTEXT* context);
    virtual bool WriteThreadCallstack(Thread::ThreadHandle thread, Thread::ThreadId threadId, bool currentThread,
                                      Callstack::AddressRepCache* cache);
    virtual bool WriteCallstackFromContext(const oslayer::CONTEXT& context, int lookupFlags, bool compact,
                                           Callstack::AddressRepCache* cache);
    virtual bool WriteCallstackFromCallstackContext(const Callstack::CallstackContext& context, int lookupFlags,
                                                    bool compact, Callstack::AddressRepCache* cache);
    virtual bool WriteCallstackEntries(void* const* addresses, std::size_t count, int lookupFlags, bool compact,
                                       Callstack::AddressRepCache* cache);

protected:
    bool FormatInto(const char* format, va_list args);
    bool WriteMemoryLines(const void* start, std::size_t length, const void* highlight, const char* prefix);
    bool WriteDisassemblyLines(const void* start, std::size_t length, const void* instructionPointer);

    Allocator::ICoreAllocator* mpAllocator;
    int mOptions[kOptionCount] = {};
    char mFileName[kFileNameCapacity] = {};
    std::FILE* mpFile = nullptr;
    char mFormatBuffer[kFormatBufferSize] = {};
    char mScratchBuffer[kScratchBufferSize] = {};
    int mSectionDepth = 0;
    Thread::ThreadId mThreadId = 0;
    Thread::ThreadId mSystemThreadId = 0;
    void* mCallstack[kCallstackCapacity] = {};
    std::size_t mCallstackCount = 0;
};

} // namespace Debug
} // namespace Yarro
