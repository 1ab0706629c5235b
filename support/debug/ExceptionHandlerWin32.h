#pragma once
// The system-facing half of the crash handler: it hooks the process into exception dispatch (the
// unhandled-exception filter or a vectored handler) and the pure-virtual-call handler, and holds
// what one handled exception leaves behind (registers, call stack, time, thread, description).
// One hook object is current in the process; the filter reaches its handler only through it.

#include "oslayer/Exceptions.h"
#include "support/thread/ThreadRecord.h"

#include <atomic>
#include <cstdint>
#include <ctime>

namespace Yarro {
namespace Debug {

class ExceptionHandler;

class ExceptionHandlerWin32 {
public:
    static constexpr int kCallstackCapacity = 24;
    static constexpr int kThreadNameCapacity = 24;
    static constexpr std::size_t kPathCapacity = 260;
    static constexpr std::size_t kDescriptionCapacity = 512;
    // The code the pure-call handler raises.
    static constexpr oslayer::DWORD kPureCallCode = 0x8000DEAD;
    // The key of the library's process-wide object in the process's singleton registry.
    static constexpr std::uint32_t kSingletonKey = 266519483;

    explicit ExceptionHandlerWin32(ExceptionHandler* owner);
    ~ExceptionHandlerWin32();
    ExceptionHandlerWin32(const ExceptionHandlerWin32&) = delete;
    ExceptionHandlerWin32& operator=(const ExceptionHandlerWin32&) = delete;

    // Installs (true) or removes the hooks of the current kind; see the kinds in ExceptionHandler.
    bool InstallHandlers(bool install);
    // The filter for both hook kinds; the pure-call handler.
    static oslayer::LONG ExceptionFilter(oslayer::EXCEPTION_POINTERS* pointers);
    // The filter in place while a report is written: another thread's exception waits for the
    // handling to end; one of the handling thread goes to the filter that was there before.
    static oslayer::LONG WhileHandlingFilter(oslayer::EXCEPTION_POINTERS* pointers);
    // The same for the vectored kind, in the vectored handler's place.
    static oslayer::LONG WhileHandlingVectored(oslayer::EXCEPTION_POINTERS* pointers);
    static void PureCallHandler();
    static ExceptionHandlerWin32* Current();

    // Handles one exception on the faulting thread (the busy flag is held).
    void HandleException(oslayer::EXCEPTION_POINTERS* pointers);
    // Thread, time and call stack of the handling thread; the stack from `context` when given.
    void CaptureThreadState(const oslayer::CONTEXT* context);
    void Describe(const oslayer::EXCEPTION_RECORD& record);
    void WriteMiniDump();
    // Takes the busy flag; false when another exception holds it.
    bool TakeBusy();
    void ReleaseBusy();
    // On a thread other than the handling one: waits until the handling has ended.
    void WaitWhileBusy();
    // The result the filter gives for the configured action (1 ends the process here).
    oslayer::LONG ApplyAction();

    ExceptionHandler* mpOwner;
    bool mbInstalled = false;
    bool mbHandled = false;
    std::atomic<std::int32_t> mBusy {0};
    std::atomic<std::uint32_t> mBusyThread {0}; // the system id of the handling thread
    int mHookKind = 2;
    int mAction = 3;
    void* mVectoredHandle = nullptr;
    int mExitCode = -1;
    char mMiniDumpPath[kPathCapacity] = {};
    oslayer::LPTOP_LEVEL_EXCEPTION_FILTER mPreviousFilter = nullptr;
    oslayer::_purecall_handler mPreviousPureCallHandler = nullptr;
    bool mbPreviousPureCallHandlerSaved = false;
    std::tm mExceptionTime {};
    void* mCallstack[kCallstackCapacity] = {};
    int mCallstackCount = 0;
    Thread::ThreadHandle mThreadId = nullptr;
    Thread::ThreadId mSystemThreadId = 0;
    char mThreadName[kThreadNameCapacity] = {};
    void* mExceptionAddress = nullptr;
    oslayer::CONTEXT mContext;
    char mDescription[kDescriptionCapacity] = {};
    oslayer::EXCEPTION_POINTERS* mpExceptionPointers = nullptr;
    // The exception record and context are copied here: the pointers die with the filter call.
    oslayer::EXCEPTION_RECORD mRecord;
};

} // namespace Debug
} // namespace Yarro
