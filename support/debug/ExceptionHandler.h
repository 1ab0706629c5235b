#pragma once
// The crash handler: hooked into exception dispatch and the pure-virtual-call handler, it
// captures the faulting thread's registers, call stack, time and name, describes the exception,
// tells its clients, writes a text report (ReportWriter) and a minidump, tells the clients again
// and then ends the process, lets the search go on or lets the handler run, as configured.
// One exception is handled at a time.

#include "support/allocator/ICoreAllocator.h"
#include "support/callstack/AddressRep.h"
#include "support/debug/ExceptionHandlerClient.h"
#include "support/debug/ExceptionHandlerWin32.h"
#include "support/debug/ReportWriter.h"
#include "support/thread/IRunnable.h"
#include "support/thread/RWMutex.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace Yarro {
namespace Debug {

class alignas(64) ExceptionHandler {
public:
    enum EventId {
        kEventExceptionCaught = 0,
        kEventReportWritten = 1,
        kEventEnabled = 2,
        kEventDisabled = 3,
        kEventExtraBegin = 4,
        kEventExtraEnd = 5
    };
    enum ReportTypeMask { kReportTypeText = 1, kReportTypeMinidump = 2, kReportTypeAll = -1 };
    enum HookKind { kHookNone = 1, kHookUnhandledFilter = 2, kHookVectored = 3 };
    enum Action { kActionTerminate = 1, kActionContinueSearch = 2, kActionExecuteHandler = 3 };
    enum ReportSection {
        kSectionInfo = 0x01,
        kSectionCallstack = 0x02,
        kSectionRegisters = 0x04,
        kSectionModules = 0x08,
        kSectionExtra = 0x10,
        kSectionRegisterMemory = 0x20,
        kSectionOpenFiles = 0x40,
        kSectionProcessList = 0x80,
        kSectionAll = -1
    };
    static constexpr std::size_t kReportNameCapacity = 256;
    static constexpr std::size_t kBaseNameCapacity = 64;
    static constexpr std::size_t kReportPathCapacity = 260;
    static constexpr int kDefaultCallstackLookupFlags = 11;

    explicit ExceptionHandler(Allocator::ICoreAllocator* allocator = nullptr);
    virtual ~ExceptionHandler();
    ExceptionHandler(const ExceptionHandler&) = delete;
    ExceptionHandler& operator=(const ExceptionHandler&) = delete;

    virtual bool IsInstalled() const;
    virtual Allocator::ICoreAllocator* GetAllocator() const;
    virtual void SetAllocator(Allocator::ICoreAllocator* allocator);
    virtual bool SetHookKind(int kind);
    virtual bool SetEnabled(bool enabled);
    virtual bool IsEnabled() const;
    virtual void SetBuildInfoText(const char* text);
    virtual const char* GetBuildInfoText() const;
    virtual void SetAction(int action, int exitCode);
    virtual int GetAction(int* exitCode) const;
    virtual void SetTerminateOnException(bool terminate);
    virtual bool GetTerminateOnException() const;
    virtual void SetReportFileName(const char16_t* name);
    virtual void SetReportFileName(const char* name);
    virtual void SetReportDirectory(const char16_t* directory);
    virtual void SetReportDirectory(const char* directory);
    virtual const char16_t* GetReportDirectory() const;
    virtual std::size_t GetReportFilePath(char* buffer, std::size_t capacity, int reportType);
    virtual std::size_t GenerateReportFilePath(char* buffer, std::size_t capacity, int reportType);
    virtual bool DeleteReportFiles(int reportTypes);
    virtual ReportWriter* GetReportWriter();
    virtual void SetReportWriter(ReportWriter* writer);
    virtual Callstack::AddressRepCache* GetAddressRepCache();
    virtual void SetAddressRepCache(Callstack::AddressRepCache* cache);
    virtual int RunTrapped(Thread::IRunnable* runnable, void* argument);
    virtual int RunTrapped(int (*function)(void*), void* argument);
    virtual bool RunTrapped(void (*function)(void*), void* argument);
    virtual const std::tm* GetExceptionTime() const;
    virtual void SetReportTypes(int reportTypes);
    virtual int GetReportTypes() const;
    virtual void SetReportSections(int sections);
    virtual int GetReportSections() const;
    virtual int GetCallstackLookupFlags() const;
    virtual void SetCallstackLookupFlags(int flags);
    virtual int GetMiniDumpType() const;
    virtual void SetMiniDumpType(int type);
    virtual bool OpenMiniDump();
    virtual int GetMiniDumpData(void* buffer, std::size_t length);
    virtual void CloseMiniDump();
    virtual int SimulateExceptionHandling(int value);
    virtual void WriteReport();
    virtual void AddClient(ExceptionHandlerClient* client, bool add, int priority, int priorityForReportWritten);
    virtual void NotifyClients(int eventId);

    oslayer::EXCEPTION_POINTERS* GetExceptionPointers() const;
    // The minidump path the hook recorded when it wrote the minidump ("" when none).
    const char* GetMiniDumpPath() const;
    // The description of the exception being handled ("" when none).
    const char* GetExceptionDescription() const;

private:
    friend class ExceptionHandlerWin32;
    struct ClientEntry {
        ExceptionHandlerClient* client;
        int priority;
    };
    using ClientList = std::vector<ClientEntry>;

    static void InsertByPriority(ClientList& list, ExceptionHandlerClient* client, int priority);
    void WriteReportSections(ReportWriter* writer);
    void WriteExceptionInfo(ReportWriter* writer);
    void WriteExtra(ReportWriter* writer);
    // Thrown-exception handling of hook kind 1.
    void HandleThrownException(const char* text);
    template <typename Call> int RunTrappedCall(Call& call, bool* trappedOut = nullptr);

    std::optional<ExceptionHandlerWin32> mHookStorage;
    Allocator::ICoreAllocator* mpAllocator;
    ExceptionHandlerWin32* mpHook = nullptr;
    ReportWriter mOwnWriter;
    ReportWriter* mpWriter;
    int mReportTypes = kReportTypeAll;
    int mReportSections = kSectionAll;
    Callstack::AddressRepCache mOwnAddressRepCache;
    Callstack::AddressRepCache* mpAddressRepCache;
    int mCallstackLookupFlags = kDefaultCallstackLookupFlags;
    char mSpaceReplacement = ' ';
    int mMiniDumpType = 0;
    bool mbRunningTrapped = false;
    ClientList mClients;
    ClientList mReportWrittenClients;
    std::string mBuildInfoText;
    char16_t mReportFileName[kReportNameCapacity] = {};
    char16_t mReportDirectory[kReportNameCapacity] = {};
    char mBaseName[kBaseNameCapacity] = "xcpt";
    char mReportPath[kReportPathCapacity] = {};
    std::FILE* mpMiniDumpFile = nullptr;
    Thread::RWMutex mClientLock;

protected:
    // For the services' handler, which names its reports after the product.
    void SetBaseNameText(const char* baseName);
    const char* GetBaseNameText() const { return mBaseName; }
};

} // namespace Debug
} // namespace Yarro
