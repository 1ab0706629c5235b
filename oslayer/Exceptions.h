#pragma once
// Structured exception dispatch: SetUnhandledExceptionFilter, AddVectoredExceptionHandler,
// RemoveVectoredExceptionHandler, RaiseException, _set_purecall_handler, _resetstkoflw, structured
// guards (the __try/__except of the callers), FormatMessageA on "NTDLL.DLL" and the process's own
// TerminateProcess.
//
// Hardware exceptions are the synchronous signals SEGV, BUS, ILL, FPE and TRAP, and ABRT (the
// run-time library's fail-fast), caught by one dispatcher on an alternate stack. Each becomes an
// EXCEPTION_RECORD and an x86-64 CONTEXT and is offered, as on Windows, to the vectored handlers,
// then to the thread's guards (innermost first), then to the unhandled-exception filter. A filter
// that returns EXCEPTION_EXECUTE_HANDLER ends the process with the exception code as exit code;
// EXCEPTION_CONTINUE_SEARCH at the end of the chain gives the signal back to its previous
// disposition, so the process dies by it. The dispatcher is set up by the first call that installs
// a handler, a filter or a guard; an uncaught C++ exception then raises 0xE06D7363 on its thread.
//
// The calling thread at set-up and every thread the layer starts get an alternate signal stack,
// so a stack overflow on them is reported. Other threads (Qt's, std::thread) have none: their
// stack overflow ends the process by the signal.

#include "oslayer/ExceptionRecord.h"

#include <cstdint>

namespace oslayer {

constexpr DWORD CONTEXT_AMD64 = 0x00100000;
constexpr DWORD CONTEXT_CONTROL = CONTEXT_AMD64 | 0x1;
constexpr DWORD CONTEXT_INTEGER = CONTEXT_AMD64 | 0x2;
constexpr DWORD CONTEXT_FULL = CONTEXT_AMD64 | 0xB;

// The x86-64 thread context: the fields the callers read.
struct CONTEXT {
    DWORD ContextFlags = 0;
    DWORD EFlags = 0;
    std::uint64_t Rax = 0, Rcx = 0, Rdx = 0, Rbx = 0, Rsp = 0, Rbp = 0, Rsi = 0, Rdi = 0;
    std::uint64_t R8 = 0, R9 = 0, R10 = 0, R11 = 0, R12 = 0, R13 = 0, R14 = 0, R15 = 0;
    std::uint64_t Rip = 0;
};

struct EXCEPTION_POINTERS {
    EXCEPTION_RECORD* ExceptionRecord = nullptr;
    CONTEXT* ContextRecord = nullptr;
};

using PVECTORED_EXCEPTION_HANDLER = LONG (*)(EXCEPTION_POINTERS*);
using LPTOP_LEVEL_EXCEPTION_FILTER = LONG (*)(EXCEPTION_POINTERS*);
using _purecall_handler = void (*)();

// Puts `filter` (null: none) in place and returns the one it replaces.
LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);

// Adds `handler` first (`first` not 0) or last in the vectored chain; the handle removes it again.
// Null with ERROR_NOT_ENOUGH_MEMORY when the chain is full.
void* AddVectoredExceptionHandler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler);
// 1 when `handle` was in the chain, else 0.
ULONG RemoveVectoredExceptionHandler(void* handle);

// Dispatches a software exception on the calling thread, from the caller's instruction. Returns
// when a handler continues execution (not for EXCEPTION_NONCONTINUABLE); when nobody handles it
// the process ends by SIGABRT.
void RaiseException(DWORD code, DWORD flags, DWORD numberOfArguments, const ULONG_PTR* arguments);

// The handler of a pure virtual call; returns the previous one.
_purecall_handler _set_purecall_handler(_purecall_handler handler);
_purecall_handler _get_purecall_handler();

// The guard page of an overflowed stack needs no restoring here; always succeeds (nonzero).
int _resetstkoflw();

// A structured guard: runs `body(argument)`; an exception on this thread inside it is offered to
// `filter(pointers, filterArgument)` (after the vectored handlers, before outer guards). When the
// filter returns EXCEPTION_EXECUTE_HANDLER the body is left where it faulted and the result is true
// (destructors of the abandoned frames do not run, as with __except); `record`, when given,
// receives the exception. False when the body returned normally.
using GuardedBody = void (*)(void*);
using GuardFilter = LONG (*)(EXCEPTION_POINTERS*, void*);
bool RunStructuredGuard(GuardedBody body, void* argument, GuardFilter filter, void* filterArgument,
                        EXCEPTION_RECORD* record = nullptr);

// Sets the dispatcher up (once) and gives the calling thread its alternate stack. Called by the
// functions above and by the layer's thread start; harmless to call again.
void InstallExceptionDispatch();
// The alternate stack of the calling thread (released when the thread ends).
void SetUpThreadExceptionStack();

// The message table of a module as FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE) reads it: only
// "NTDLL.DLL" (GetModuleHandleA) has one, with the text of the signal behind each code of the
// signal table ("Aborted" for 0xC0000409). Returns the length written (without terminator), or 0
// with ERROR_MR_MID_NOT_FOUND.
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
const void* GetModuleHandleA(const char* moduleName);
DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId, char* buffer, DWORD size,
                     void* arguments);

// Ends the process with `exitCode` once `seconds` pass without the crash path moving on: a crash
// path that hangs (a lock held by the crashed thread) still ends. 0 seconds cancels it.
void StartCrashWatchdog(unsigned seconds, unsigned exitCode);

// The crash path moved on (a report section, a call-stack entry, a thread): a running watchdog
// counts its seconds again from now. A slow machine keeps its report; only a path that stands
// still is ended. Safe in a signal handler; nothing without a running watchdog.
void NoteCrashProgress();

// TerminateProcess(GetCurrentProcess(), exitCode): ends at once, no handlers, no flushing.
[[noreturn]] void TerminateCurrentProcess(unsigned exitCode);

} // namespace oslayer
