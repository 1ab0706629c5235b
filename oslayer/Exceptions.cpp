#include "oslayer/Exceptions.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/ErrorText.h"

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <strings.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

namespace oslayer {
namespace {

constexpr int kDispatchedSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT};
constexpr std::size_t kDispatchedSignalCount = sizeof(kDispatchedSignals) / sizeof(kDispatchedSignals[0]);
constexpr std::size_t kMaxVectoredHandlers = 16;
// The crash handler writes its whole report on this stack after a stack overflow.
constexpr std::size_t kAlternateStackSize = std::size_t(4) << 20;
// A fault this close below (or just above) the lowest usable stack address is an overflow.
constexpr std::uintptr_t kGuardWindowBelow = std::uintptr_t(1) << 20;
constexpr std::uintptr_t kGuardWindowAbove = std::uintptr_t(64) << 10;
// A fault inside a handler is dispatched again; deeper nesting than this is a handler faulting on
// every try, and the process dies by the signal instead of looping.
constexpr int kMaxDispatchNesting = 4;

struct VectoredEntry {
    PVECTORED_EXCEPTION_HANDLER handler = nullptr;
    std::uintptr_t id = 0;
};

// An immutable picture of the vectored chain: dispatch reads it without a lock (it may run in a
// signal handler that interrupted a change), changes publish a new one.
struct VectoredChain {
    std::size_t count = 0;
    VectoredEntry entries[kMaxVectoredHandlers];
};

std::atomic<const VectoredChain*> gVectoredChain {nullptr};
std::mutex gVectoredMutex;
// Every picture ever published stays alive: a dispatch on another thread may still walk it.
std::vector<std::unique_ptr<VectoredChain>> gVectoredPictures;
std::uintptr_t gNextVectoredId = 1;

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> gUnhandledFilter {nullptr};
std::atomic<_purecall_handler> gPurecallHandler {nullptr};
struct sigaction gPreviousActions[kDispatchedSignalCount];
std::once_flag gDispatchOnce;

struct GuardFrame {
    sigjmp_buf jump;
    GuardFrame* outer = nullptr;
    GuardFilter filter = nullptr;
    void* argument = nullptr;
    int dispatchDepth = 0;
    EXCEPTION_RECORD record;
};

thread_local GuardFrame* tInnermostGuard = nullptr;
thread_local int tDispatchDepth = 0;

// The calling thread's alternate signal stack and the low end of its ordinary stack.
struct ThreadExceptionStack {
    void* mapping = nullptr;
    std::uintptr_t stackLow = 0;
    ~ThreadExceptionStack()
    {
        if (!mapping)
            return;
        stack_t off {};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(mapping, kAlternateStackSize);
    }
};
thread_local ThreadExceptionStack tExceptionStack;

std::size_t DispatchedSignalIndex(int signal)
{
    for (std::size_t i = 0; i < kDispatchedSignalCount; ++i)
        if (kDispatchedSignals[i] == signal)
            return i;
    return kDispatchedSignalCount;
}

bool InStackGuard(std::uintptr_t address)
{
    const std::uintptr_t low = tExceptionStack.stackLow;
    if (low == 0)
        return false;
    return address + kGuardWindowBelow >= low && address < low + kGuardWindowAbove;
}

void ContextFromMachine(const mcontext_t& machine, CONTEXT& context)
{
    const greg_t* r = machine.gregs;
    context.ContextFlags = CONTEXT_FULL;
    context.EFlags = static_cast<DWORD>(r[REG_EFL]);
    context.Rax = static_cast<std::uint64_t>(r[REG_RAX]);
    context.Rcx = static_cast<std::uint64_t>(r[REG_RCX]);
    context.Rdx = static_cast<std::uint64_t>(r[REG_RDX]);
    context.Rbx = static_cast<std::uint64_t>(r[REG_RBX]);
    context.Rsp = static_cast<std::uint64_t>(r[REG_RSP]);
    context.Rbp = static_cast<std::uint64_t>(r[REG_RBP]);
    context.Rsi = static_cast<std::uint64_t>(r[REG_RSI]);
    context.Rdi = static_cast<std::uint64_t>(r[REG_RDI]);
    context.R8 = static_cast<std::uint64_t>(r[REG_R8]);
    context.R9 = static_cast<std::uint64_t>(r[REG_R9]);
    context.R10 = static_cast<std::uint64_t>(r[REG_R10]);
    context.R11 = static_cast<std::uint64_t>(r[REG_R11]);
    context.R12 = static_cast<std::uint64_t>(r[REG_R12]);
    context.R13 = static_cast<std::uint64_t>(r[REG_R13]);
    context.R14 = static_cast<std::uint64_t>(r[REG_R14]);
    context.R15 = static_cast<std::uint64_t>(r[REG_R15]);
    context.Rip = static_cast<std::uint64_t>(r[REG_RIP]);
}

void MachineFromContext(const CONTEXT& context, mcontext_t& machine)
{
    greg_t* r = machine.gregs;
    r[REG_EFL] = static_cast<greg_t>(context.EFlags);
    r[REG_RAX] = static_cast<greg_t>(context.Rax);
    r[REG_RCX] = static_cast<greg_t>(context.Rcx);
    r[REG_RDX] = static_cast<greg_t>(context.Rdx);
    r[REG_RBX] = static_cast<greg_t>(context.Rbx);
    r[REG_RSP] = static_cast<greg_t>(context.Rsp);
    r[REG_RBP] = static_cast<greg_t>(context.Rbp);
    r[REG_RSI] = static_cast<greg_t>(context.Rsi);
    r[REG_RDI] = static_cast<greg_t>(context.Rdi);
    r[REG_R8] = static_cast<greg_t>(context.R8);
    r[REG_R9] = static_cast<greg_t>(context.R9);
    r[REG_R10] = static_cast<greg_t>(context.R10);
    r[REG_R11] = static_cast<greg_t>(context.R11);
    r[REG_R12] = static_cast<greg_t>(context.R12);
    r[REG_R13] = static_cast<greg_t>(context.R13);
    r[REG_R14] = static_cast<greg_t>(context.R14);
    r[REG_R15] = static_cast<greg_t>(context.R15);
    r[REG_RIP] = static_cast<greg_t>(context.Rip);
}

void RecordFromSignal(int signal, const siginfo_t& info, const mcontext_t& machine, EXCEPTION_RECORD& record)
{
    const auto faultAddress = reinterpret_cast<std::uintptr_t>(info.si_addr);
    const bool guard = signal == SIGSEGV && InStackGuard(faultAddress);
    record.ExceptionCode = ExceptionCodeOfSignal(signal, info.si_code, guard);
    record.ExceptionAddress = reinterpret_cast<void*>(machine.gregs[REG_RIP]);
    switch (signal) {
    case SIGSEGV:
    case SIGBUS:
        // Bit 1 of the page-fault error code is set for a write.
        record.NumberParameters = 2;
        record.ExceptionInformation[0] = (machine.gregs[REG_ERR] & 2) ? 1 : 0;
        record.ExceptionInformation[1] = faultAddress;
        break;
    case SIGABRT:
        record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
        record.NumberParameters = 1;
        record.ExceptionInformation[0] = FAST_FAIL_FATAL_APP_EXIT;
        break;
    default:
        break;
    }
}

enum class DispatchOutcome { Resume, Search };

// The Windows order: vectored handlers, the thread's guards from the innermost out, the
// unhandled-exception filter. A guard that takes the exception does not return here.
DispatchOutcome DispatchException(EXCEPTION_POINTERS* pointers)
{
    if (const VectoredChain* chain = gVectoredChain.load(std::memory_order_acquire)) {
        for (std::size_t i = 0; i < chain->count; ++i)
            if (chain->entries[i].handler(pointers) == EXCEPTION_CONTINUE_EXECUTION)
                return DispatchOutcome::Resume;
    }
    for (GuardFrame* frame = tInnermostGuard; frame; frame = frame->outer) {
        // A fault inside the filter belongs to the guards around this one.
        GuardFrame* const current = tInnermostGuard;
        tInnermostGuard = frame->outer;
        const LONG verdict = frame->filter ? frame->filter(pointers, frame->argument) : EXCEPTION_EXECUTE_HANDLER;
        tInnermostGuard = current;
        if (verdict == EXCEPTION_EXECUTE_HANDLER) {
            frame->record = *pointers->ExceptionRecord;
            tInnermostGuard = frame->outer;
            tDispatchDepth = frame->dispatchDepth;
            siglongjmp(frame->jump, 1);
        }
        if (verdict == EXCEPTION_CONTINUE_EXECUTION)
            return DispatchOutcome::Resume;
    }
    if (LPTOP_LEVEL_EXCEPTION_FILTER filter = gUnhandledFilter.load()) {
        const LONG verdict = filter(pointers);
        if (verdict == EXCEPTION_EXECUTE_HANDLER)
            TerminateCurrentProcess(pointers->ExceptionRecord->ExceptionCode);
        if (verdict == EXCEPTION_CONTINUE_EXECUTION)
            return DispatchOutcome::Resume;
    }
    return DispatchOutcome::Search;
}

// Nobody took the exception: the signal gets its previous disposition and ends the process as it
// would have without us. A fault raised by the hardware comes again on return; a sent signal
// (abort, int3 already past) is sent again.
void GiveBackSignal(int signal, const siginfo_t& info)
{
    const std::size_t index = DispatchedSignalIndex(signal);
    if (index < kDispatchedSignalCount)
        ::sigaction(signal, &gPreviousActions[index], nullptr);
    const bool refaults = info.si_code > 0 && signal != SIGTRAP && signal != SIGABRT;
    if (!refaults) {
        ::raise(signal);
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    }
}

void OnDispatchedSignal(int signal, siginfo_t* info, void* raw)
{
    const int savedErrno = errno;
    auto* machine = &static_cast<ucontext_t*>(raw)->uc_mcontext;
    if (++tDispatchDepth > kMaxDispatchNesting) {
        GiveBackSignal(signal, *info);
        return;
    }
    EXCEPTION_RECORD record;
    CONTEXT context;
    RecordFromSignal(signal, *info, *machine, record);
    ContextFromMachine(*machine, context);
    EXCEPTION_POINTERS pointers {&record, &context};
    const DispatchOutcome outcome = DispatchException(&pointers);
    --tDispatchDepth;
    if (outcome == DispatchOutcome::Resume)
        MachineFromContext(context, *machine);
    else
        GiveBackSignal(signal, *info);
    errno = savedErrno;
}

// A thrown exception that nobody catches reaches the filter as on Windows.
[[noreturn]] void OnTerminate()
{
    RaiseException(EXCEPTION_CPP_THROW, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    std::abort();
}

[[noreturn]] void AbortUnhandled()
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGABRT, &dfl, nullptr);
    std::abort();
}

const char kNtdllModule[] = "NTDLL.DLL";

const char* NtdllMessage(DWORD code)
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_STACK_OVERFLOW:
        return "Segmentation fault";
    case EXCEPTION_IN_PAGE_ERROR:
        return "Bus error";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
        return "Illegal instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
        return "Floating point exception";
    case EXCEPTION_BREAKPOINT:
    case EXCEPTION_SINGLE_STEP:
        return "Trace/breakpoint trap";
    case EXCEPTION_FAIL_FAST:
        return "Aborted";
    default:
        return nullptr;
    }
}

} // namespace

DWORD ExceptionCodeOfSignal(int signal, int signalCode, bool stackGuard)
{
    switch (signal) {
    case SIGSEGV:
        return stackGuard ? EXCEPTION_STACK_OVERFLOW : EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS:
        return EXCEPTION_IN_PAGE_ERROR;
    case SIGILL:
        return signalCode == ILL_PRVOPC ? EXCEPTION_PRIV_INSTRUCTION : EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
        switch (signalCode) {
        case FPE_INTDIV:
            return EXCEPTION_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF:
            return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV:
            return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF:
            return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND:
            return EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES:
            return EXCEPTION_FLT_INEXACT_RESULT;
        default:
            return EXCEPTION_FLT_INVALID_OPERATION;
        }
    case SIGTRAP:
        return signalCode == TRAP_TRACE ? EXCEPTION_SINGLE_STEP : EXCEPTION_BREAKPOINT;
    case SIGABRT:
        return EXCEPTION_FAIL_FAST;
    default:
        return ExceptionCodeOfSignal(signal);
    }
}

void SetUpThreadExceptionStack()
{
    ThreadExceptionStack& own = tExceptionStack;
    if (own.mapping)
        return;
    void* mapping = ::mmap(nullptr, kAlternateStackSize, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED)
        return;
    // The lowest page stays a guard, so an overflow of the handler itself faults cleanly.
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    ::mprotect(mapping, page, PROT_NONE);
    stack_t alternate {};
    alternate.ss_sp = static_cast<char*>(mapping) + page;
    alternate.ss_size = kAlternateStackSize - page;
    if (::sigaltstack(&alternate, nullptr) != 0) {
        ::munmap(mapping, kAlternateStackSize);
        return;
    }
    own.mapping = mapping;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        void* stackAddress = nullptr;
        std::size_t stackSize = 0;
        if (pthread_attr_getstack(&attributes, &stackAddress, &stackSize) == 0)
            own.stackLow = reinterpret_cast<std::uintptr_t>(stackAddress);
        pthread_attr_destroy(&attributes);
    }
}

void InstallExceptionDispatch()
{
    std::call_once(gDispatchOnce, [] {
        struct sigaction action {};
        action.sa_sigaction = OnDispatchedSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kDispatchedSignalCount; ++i)
            ::sigaction(kDispatchedSignals[i], &action, &gPreviousActions[i]);
        std::set_terminate(OnTerminate);
    });
    SetUpThreadExceptionStack();
}

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter)
{
    InstallExceptionDispatch();
    return gUnhandledFilter.exchange(filter);
}

void* AddVectoredExceptionHandler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler)
{
    if (!handler) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    InstallExceptionDispatch();
    std::lock_guard<std::mutex> lock(gVectoredMutex);
    const VectoredChain* current = gVectoredChain.load(std::memory_order_acquire);
    const std::size_t count = current ? current->count : 0;
    if (count == kMaxVectoredHandlers) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto next = std::make_unique<VectoredChain>();
    const VectoredEntry entry {handler, gNextVectoredId++};
    std::size_t out = 0;
    if (first)
        next->entries[out++] = entry;
    for (std::size_t i = 0; i < count; ++i)
        next->entries[out++] = current->entries[i];
    if (!first)
        next->entries[out++] = entry;
    next->count = out;
    gVectoredChain.store(next.get(), std::memory_order_release);
    gVectoredPictures.push_back(std::move(next));
    return reinterpret_cast<void*>(entry.id);
}

ULONG RemoveVectoredExceptionHandler(void* handle)
{
    const auto id = reinterpret_cast<std::uintptr_t>(handle);
    std::lock_guard<std::mutex> lock(gVectoredMutex);
    const VectoredChain* current = gVectoredChain.load(std::memory_order_acquire);
    if (!current || id == 0)
        return 0;
    auto next = std::make_unique<VectoredChain>();
    for (std::size_t i = 0; i < current->count; ++i)
        if (current->entries[i].id != id)
            next->entries[next->count++] = current->entries[i];
    if (next->count == current->count)
        return 0;
    gVectoredChain.store(next.get(), std::memory_order_release);
    gVectoredPictures.push_back(std::move(next));
    return 1;
}

__attribute__((noinline)) void RaiseException(DWORD code, DWORD flags, DWORD numberOfArguments,
                                              const ULONG_PTR* arguments)
{
    InstallExceptionDispatch();
    EXCEPTION_RECORD record;
    record.ExceptionCode = code;
    record.ExceptionFlags = flags & EXCEPTION_NONCONTINUABLE;
    record.ExceptionAddress = __builtin_return_address(0);
    record.NumberParameters = numberOfArguments < EXCEPTION_MAXIMUM_PARAMETERS ? numberOfArguments
                                                                               : EXCEPTION_MAXIMUM_PARAMETERS;
    for (DWORD i = 0; arguments && i < record.NumberParameters; ++i)
        record.ExceptionInformation[i] = arguments[i];
    // The context is the caller's, as it will be when this call returns.
    CONTEXT context;
    ucontext_t here;
    if (::getcontext(&here) == 0)
        ContextFromMachine(here.uc_mcontext, context);
    auto* frame = static_cast<std::uint64_t*>(__builtin_frame_address(0));
    context.Rip = reinterpret_cast<std::uint64_t>(record.ExceptionAddress);
    context.Rbp = frame[0];
    context.Rsp = reinterpret_cast<std::uint64_t>(frame + 2);
    EXCEPTION_POINTERS pointers {&record, &context};
    ++tDispatchDepth;
    const DispatchOutcome outcome = DispatchException(&pointers);
    --tDispatchDepth;
    if (outcome == DispatchOutcome::Resume && !(record.ExceptionFlags & EXCEPTION_NONCONTINUABLE))
        return;
    AbortUnhandled();
}

_purecall_handler _set_purecall_handler(_purecall_handler handler) { return gPurecallHandler.exchange(handler); }

_purecall_handler _get_purecall_handler() { return gPurecallHandler.load(); }

int _resetstkoflw() { return 1; }

bool RunStructuredGuard(GuardedBody body, void* argument, GuardFilter filter, void* filterArgument,
                        EXCEPTION_RECORD* record)
{
    InstallExceptionDispatch();
    GuardFrame frame;
    frame.outer = tInnermostGuard;
    frame.filter = filter;
    frame.argument = filterArgument;
    frame.dispatchDepth = tDispatchDepth;
    tInnermostGuard = &frame;
    if (sigsetjmp(frame.jump, 1) == 0) {
        body(argument);
        tInnermostGuard = frame.outer;
        return false;
    }
    if (record)
        *record = frame.record;
    return true;
}

const void* GetModuleHandleA(const char* moduleName)
{
    if (moduleName && ::strcasecmp(moduleName, kNtdllModule) == 0)
        return kNtdllModule;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD, char* buffer, DWORD size, void*)
{
    const char* text = (flags & FORMAT_MESSAGE_FROM_HMODULE) && source == kNtdllModule ? NtdllMessage(messageId)
                                                                                         : nullptr;
    if (!text) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    const std::size_t length = std::strlen(text);
    if (!buffer || size <= length) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, text, length + 1);
    return static_cast<DWORD>(length);
}

namespace {
std::atomic<unsigned> gWatchdogExitCode {255};
std::atomic<unsigned> gWatchdogSeconds {0};
void OnWatchdogAlarm(int) { ::_exit(static_cast<int>(gWatchdogExitCode.load() & 0xFF)); }
} // namespace

void StartCrashWatchdog(unsigned seconds, unsigned exitCode)
{
    gWatchdogExitCode.store(exitCode);
    gWatchdogSeconds.store(seconds);
    struct sigaction action {};
    action.sa_handler = OnWatchdogAlarm;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    ::alarm(seconds);
}

void NoteCrashProgress()
{
    if (const unsigned seconds = gWatchdogSeconds.load())
        ::alarm(seconds);
}

void TerminateCurrentProcess(unsigned exitCode) { ::_exit(static_cast<int>(exitCode & 0xFF)); }

} // namespace oslayer

// The run-time's entry for a call through a pure virtual slot: the process's handler, then the end.
// Without a handler the run-time says what happened on stderr, as its own default does.
extern "C" void __cxa_pure_virtual()
{
    if (oslayer::_purecall_handler handler = oslayer::_get_purecall_handler())
        handler();
    else
        (void)!::write(STDERR_FILENO, "pure virtual method called\n", 27);
    std::abort();
}
