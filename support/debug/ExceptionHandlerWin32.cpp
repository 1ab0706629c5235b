#include "support/debug/ExceptionHandlerWin32.h"

#include "oslayer/MiniDump.h"
#include "oslayer/SharedFileOpen.h"
#include "oslayer/WaitOnAddress.h"
#include "support/callstack/Callstack.h"
#include "support/debug/ExceptionHandler.h"
#include "support/stdc/Print.h"
#include "support/stdc/SingletonRegistry.h"
#include "support/stdc/String.h"
#include "support/thread/Thread.h"

#include <cstddef>
#include <cstring>
#include <ctime>

namespace Yarro {
namespace Debug {
namespace {

// The library's process-wide object: which hook is current. It is kept in the process's singleton
// registry so that every module carrying this library finds the same one; the first module to
// register supplies it from its own static storage. Without a registry the module keeps its own.
struct ProcessObject {
    StdC::SingletonRegistry::Entry entry;
    std::atomic<ExceptionHandlerWin32*> currentHook;
};
static_assert(offsetof(ProcessObject, entry) == 0, "the registry entry starts the object");

ProcessObject gProcessObjectStorage {};

StdC::SingletonRegistry::Entry* MakeProcessObject()
{
    return &gProcessObjectStorage.entry;
}

struct ProcessRegistration {
    ProcessRegistration()
    {
        mEntry = StdC::SingletonRegistry::GetOrCreate(ExceptionHandlerWin32::kSingletonKey, MakeProcessObject);
        mObject = mEntry ? reinterpret_cast<ProcessObject*>(mEntry) : &gProcessObjectStorage;
    }
    ~ProcessRegistration()
    {
        if (mEntry)
            StdC::SingletonRegistry::ReleaseEntry(mEntry);
        mEntry = nullptr;
    }
    StdC::SingletonRegistry::Entry* mEntry = nullptr;
    ProcessObject* mObject = &gProcessObjectStorage;
};

// Made on first use, whatever order the program's static initialisers run in; released at exit.
ProcessRegistration& Registration()
{
    static ProcessRegistration registration;
    return registration;
}

std::atomic<ExceptionHandlerWin32*>& CurrentHook()
{
    return Registration().mObject->currentHook;
}

// Registered when the program starts.
const bool gRegisteredAtStart = (Registration(), true);

const char* KnownExceptionName(oslayer::DWORD code)
{
    static const struct {
        oslayer::DWORD code;
        const char* name;
    } kNames[] = {
        {0x80000001, "GUARD_PAGE"},
        {0x80000002, "DATATYPE_MISALIGNMENT"},
        {0x80000003, "BREAKPOINT"},
        {0x80000004, "SINGLE_STEP"},
        {0xC0000006, "IN_PAGE_ERROR"},
        {0xC0000008, "INVALID_HANDLE"},
        {0xC000001D, "ILLEGAL_INSTRUCTION"},
        {0xC0000025, "NONCONTINUABLE_EXCEPTION"},
        {0xC0000026, "INVALID_DISPOSITION"},
        {0xC000008C, "ARRAY_BOUNDS_EXCEEDED"},
        {0xC000008D, "FLT_DENORMAL_OPERAND"},
        {0xC000008E, "FLT_DIVIDE_BY_ZERO"},
        {0xC000008F, "FLT_INEXACT_RESULT"},
        {0xC0000090, "FLT_INVALID_OPERATION"},
        {0xC0000091, "FLT_OVERFLOW"},
        {0xC0000092, "FLT_STACK_CHECK"},
        {0xC0000093, "FLT_UNDERFLOW"},
        {0xC0000094, "INT_DIVIDE_BY_ZERO"},
        {0xC0000095, "INT_OVERFLOW"},
        {0xC0000096, "PRIV_INSTRUCTION"},
        {0xC00000FD, "STACK_OVERFLOW"},
    };
    for (const auto& entry : kNames)
        if (entry.code == code)
            return entry.name;
    return nullptr;
}

std::uint32_t CurrentSystemThreadId()
{
    return Thread::GetThreadIdOfHandle(Thread::GetCurrentThreadHandle());
}

} // namespace

ExceptionHandlerWin32::ExceptionHandlerWin32(ExceptionHandler* owner) : mpOwner(owner)
{
    CurrentHook().store(this);
    mHookKind = ExceptionHandler::kHookUnhandledFilter;
    InstallHandlers(true);
}

ExceptionHandlerWin32::~ExceptionHandlerWin32()
{
    ExceptionHandlerWin32* self = this;
    CurrentHook().compare_exchange_strong(self, nullptr);
    InstallHandlers(false);
}

ExceptionHandlerWin32* ExceptionHandlerWin32::Current() { return CurrentHook().load(); }

bool ExceptionHandlerWin32::InstallHandlers(bool install)
{
    if (install) {
        if (!mbInstalled && !mbPreviousPureCallHandlerSaved) {
            mPreviousPureCallHandler = oslayer::_set_purecall_handler(PureCallHandler);
            mbPreviousPureCallHandlerSaved = true;
        }
        switch (mHookKind) {
        case ExceptionHandler::kHookNone:
            mbInstalled = true;
            return true;
        case ExceptionHandler::kHookUnhandledFilter:
            if (!mbInstalled) {
                mbInstalled = true;
                mPreviousFilter = oslayer::SetUnhandledExceptionFilter(ExceptionFilter);
            }
            return mbInstalled;
        case ExceptionHandler::kHookVectored:
            if (!mbInstalled) {
                mVectoredHandle = oslayer::AddVectoredExceptionHandler(1, ExceptionFilter);
                mbInstalled = mVectoredHandle != nullptr;
            }
            return mbInstalled;
        default:
            return false;
        }
    }
    if (mbInstalled && mbPreviousPureCallHandlerSaved) {
        oslayer::_set_purecall_handler(mPreviousPureCallHandler);
        mPreviousPureCallHandler = nullptr;
        mbPreviousPureCallHandlerSaved = false;
    }
    switch (mHookKind) {
    case ExceptionHandler::kHookUnhandledFilter:
        if (mbInstalled) {
            mbInstalled = false;
            oslayer::SetUnhandledExceptionFilter(mPreviousFilter);
            mPreviousFilter = nullptr;
        }
        return !mbInstalled;
    case ExceptionHandler::kHookVectored:
        if (mbInstalled) {
            oslayer::RemoveVectoredExceptionHandler(mVectoredHandle);
            mVectoredHandle = nullptr;
            mbInstalled = false;
        }
        return true;
    case ExceptionHandler::kHookNone:
        mbInstalled = false;
        return true;
    default:
        return false;
    }
}

bool ExceptionHandlerWin32::TakeBusy()
{
    std::int32_t idle = 0;
    if (!mBusy.compare_exchange_strong(idle, 1))
        return false;
    mBusyThread.store(CurrentSystemThreadId());
    return true;
}

void ExceptionHandlerWin32::ReleaseBusy()
{
    mBusyThread.store(0);
    mBusy.exchange(0);
    oslayer::WakeByAddressAll(&mBusy);
}

oslayer::LONG ExceptionHandlerWin32::ApplyAction()
{
    if (mAction == ExceptionHandler::kActionTerminate)
        oslayer::TerminateCurrentProcess(static_cast<unsigned>(mExitCode));
    return mAction == ExceptionHandler::kActionContinueSearch ? oslayer::EXCEPTION_CONTINUE_SEARCH
                                                              : oslayer::EXCEPTION_EXECUTE_HANDLER;
}

oslayer::LONG ExceptionHandlerWin32::ExceptionFilter(oslayer::EXCEPTION_POINTERS* pointers)
{
    ExceptionHandlerWin32* hook = Current();
    if (!hook)
        return oslayer::EXCEPTION_CONTINUE_SEARCH;
    if (pointers->ExceptionRecord->ExceptionCode < 0x80000000u)
        return oslayer::EXCEPTION_CONTINUE_SEARCH;
    if (hook->TakeBusy())
        hook->HandleException(pointers);
    else
        hook->WaitWhileBusy();
    return hook->ApplyAction();
}

void ExceptionHandlerWin32::WaitWhileBusy()
{
    // Another thread is writing the report of the first exception: ending the process now
    // would cut that report short, so this thread waits until the first handling is done
    // (with the terminate action the process ends there).
    if (mBusyThread.load() == CurrentSystemThreadId())
        return;
    std::int32_t busy = 1;
    while (mBusy.load() != 0)
        oslayer::WaitOnAddress(&mBusy, &busy, sizeof busy, oslayer::INFINITE_WAIT);
}

oslayer::LONG ExceptionHandlerWin32::WhileHandlingVectored(oslayer::EXCEPTION_POINTERS*)
{
    ExceptionHandlerWin32* hook = Current();
    if (hook && hook->mBusy.load() != 0 && hook->mBusyThread.load() != CurrentSystemThreadId()) {
        hook->WaitWhileBusy();
        return hook->ApplyAction();
    }
    // The handling thread's own exception goes on through the chain, as without the handler.
    return oslayer::EXCEPTION_CONTINUE_SEARCH;
}

oslayer::LONG ExceptionHandlerWin32::WhileHandlingFilter(oslayer::EXCEPTION_POINTERS* pointers)
{
    ExceptionHandlerWin32* hook = Current();
    if (hook && hook->mBusy.load() != 0 && hook->mBusyThread.load() != CurrentSystemThreadId()) {
        hook->WaitWhileBusy();
        return hook->ApplyAction();
    }
    if (hook && hook->mPreviousFilter)
        return hook->mPreviousFilter(pointers);
    return oslayer::EXCEPTION_CONTINUE_SEARCH;
}

void ExceptionHandlerWin32::CaptureThreadState(const oslayer::CONTEXT* context)
{
    mThreadId = Thread::GetCurrentThreadHandle();
    mSystemThreadId = Thread::GetThreadIdOfHandle(mThreadId);
    mThreadName[0] = '\0';
    Thread::ThreadRecord* records[32] = {};
    const int count = Thread::EnumerateThreadRecords(records, 32);
    bool named = false;
    for (int i = 0; i < count && i < 32; ++i) {
        if (!records[i])
            continue;
        if (!named && Thread::GetThreadIdOfHandle(records[i]->mHandle.load()) == mSystemThreadId) {
            StdC::Strlcpy(mThreadName, records[i]->mName, sizeof mThreadName);
            named = true;
        }
        records[i]->Release();
    }
    const std::time_t now = std::time(nullptr);
    localtime_r(&now, &mExceptionTime);
    if (context) {
        Callstack::CallstackContext walkFrom;
        Callstack::GetCallstackContext(walkFrom, *context);
        mCallstackCount = static_cast<int>(Callstack::GetCallstack(mCallstack, kCallstackCapacity, &walkFrom));
    } else {
        mCallstackCount = static_cast<int>(Callstack::GetCallstack(mCallstack, kCallstackCapacity, nullptr));
    }
}

void ExceptionHandlerWin32::Describe(const oslayer::EXCEPTION_RECORD& record)
{
    const oslayer::DWORD code = record.ExceptionCode;
    if (code == oslayer::EXCEPTION_ACCESS_VIOLATION) {
        StdC::Snprintf(mDescription, sizeof mDescription, "ACCESS_VIOLATION %s address %#p",
                       record.ExceptionInformation[0] ? "writing" : "reading",
                       reinterpret_cast<void*>(record.ExceptionInformation[1]));
    } else if (code == kPureCallCode) {
        StdC::Snprintf(mDescription, sizeof mDescription, "Pure Virtual Function Call in function %#p",
                       record.ExceptionAddress);
    } else if (const char* name = KnownExceptionName(code)) {
        StdC::Strlcpy(mDescription, name, sizeof mDescription);
    } else {
        char message[256] = {};
        const oslayer::DWORD length = oslayer::FormatMessageA(
            oslayer::FORMAT_MESSAGE_FROM_HMODULE | oslayer::FORMAT_MESSAGE_IGNORE_INSERTS,
            oslayer::GetModuleHandleA("NTDLL.DLL"), code, 0, message, sizeof message, nullptr);
        if (length > 0)
            StdC::Snprintf(mDescription, sizeof mDescription, "%s at instruction %#p", message, mExceptionAddress);
        else
            StdC::Snprintf(mDescription, sizeof mDescription, "Unknown exception 0x%08x at instruction %#p", code,
                           mExceptionAddress);
    }
}

void ExceptionHandlerWin32::HandleException(oslayer::EXCEPTION_POINTERS* pointers)
{
    mbHandled = true;
    mRecord = *pointers->ExceptionRecord;
    mContext = *pointers->ContextRecord;
    mpExceptionPointers = pointers;
    mExceptionAddress = mRecord.ExceptionAddress;
    CaptureThreadState(&mContext);
    // A pure call's context is taken inside the pure-call handler: its walk starts with that
    // handler and the run-time's pure-call entry, which are not the code at fault.
    constexpr int kPureCallOwnFrames = 2;
    if (mRecord.ExceptionCode == kPureCallCode && mCallstackCount > kPureCallOwnFrames) {
        std::memmove(mCallstack, mCallstack + kPureCallOwnFrames,
                     sizeof(void*) * static_cast<std::size_t>(mCallstackCount - kPureCallOwnFrames));
        mCallstackCount -= kPureCallOwnFrames;
        mCallstack[mCallstackCount] = nullptr;
    }
    Describe(mRecord);

    // Out of the chain while the report is written; back in afterwards. In the filter's place
    // another thread's exception waits for the report rather than ending the process under it.
    bool vectoredRemoved = false;
    if (mpOwner) {
        void* waiter = nullptr;
        if (mHookKind == ExceptionHandler::kHookUnhandledFilter)
            oslayer::SetUnhandledExceptionFilter(WhileHandlingFilter);
        else if (mHookKind == ExceptionHandler::kHookVectored && mVectoredHandle)
            vectoredRemoved = oslayer::RemoveVectoredExceptionHandler(mVectoredHandle) != 0;
        if (vectoredRemoved)
            waiter = oslayer::AddVectoredExceptionHandler(1, WhileHandlingVectored);
        mpOwner->NotifyClients(ExceptionHandler::kEventExceptionCaught);
        if (mpOwner->GetReportTypes() & ExceptionHandler::kReportTypeText)
            mpOwner->WriteReport();
        if (mpOwner->GetReportTypes() & ExceptionHandler::kReportTypeMinidump)
            WriteMiniDump();
        mpOwner->NotifyClients(ExceptionHandler::kEventReportWritten);
        if (waiter)
            oslayer::RemoveVectoredExceptionHandler(waiter);
        if (mHookKind == ExceptionHandler::kHookUnhandledFilter)
            oslayer::SetUnhandledExceptionFilter(ExceptionFilter);
        else if (vectoredRemoved)
            mVectoredHandle = oslayer::AddVectoredExceptionHandler(1, ExceptionFilter);
    }
    mpExceptionPointers = nullptr;
    ReleaseBusy();
}

void ExceptionHandlerWin32::WriteMiniDump()
{
    mpOwner->GetReportFilePath(mMiniDumpPath, sizeof mMiniDumpPath, ExceptionHandler::kReportTypeMinidump);
    if (mMiniDumpPath[0] == '\0')
        return;
    std::FILE* file = oslayer::_fsopen(mMiniDumpPath, "wb", oslayer::_SH_DENYWR);
    if (!file)
        return;
    oslayer::MINIDUMP_EXCEPTION_INFORMATION information;
    information.ThreadId = mSystemThreadId;
    information.ExceptionPointers = mpExceptionPointers;
    oslayer::MiniDumpWriteDump(0, file, static_cast<oslayer::DWORD>(mpOwner->GetMiniDumpType()),
                               mpExceptionPointers ? &information : nullptr);
    std::fflush(file);
    std::fclose(file);
}

void ExceptionHandlerWin32::PureCallHandler()
{
    ExceptionHandlerWin32* hook = Current();
    if (!hook)
        return;
    // Our return point, the run-time's pure-call entry, then the code that made the call.
    void* callstack[4] = {};
    Callstack::GetCallstack(callstack, 4, nullptr);
    oslayer::EXCEPTION_RECORD record;
    record.ExceptionCode = kPureCallCode;
    record.ExceptionFlags = oslayer::EXCEPTION_NONCONTINUABLE;
    record.ExceptionAddress = callstack[2];
    Callstack::CallstackContext current;
    Callstack::GetCallstackContext(current, static_cast<Thread::ThreadHandle>(nullptr));
    oslayer::CONTEXT context;
    context.ContextFlags = oslayer::CONTEXT_CONTROL;
    context.Rip = current.mIP;
    context.Rsp = current.mSP;
    context.Rbp = current.mFP;
    oslayer::EXCEPTION_POINTERS pointers {&record, &context};
    ExceptionFilter(&pointers);
}

} // namespace Debug
} // namespace Yarro
