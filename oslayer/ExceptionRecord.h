#pragma once
// Exception codes and the exception record, shared by exception dispatch (Exceptions.h) and the
// debug events of a child (ChildProcess.h), with the layer's table from signals to codes.

#include "oslayer/WinError.h"

#include <cstdint>

namespace oslayer {

constexpr DWORD EXCEPTION_BREAKPOINT = 0x80000003;
constexpr DWORD EXCEPTION_ACCESS_VIOLATION = 0xC0000005;
constexpr DWORD EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001D;
constexpr DWORD EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094;
constexpr DWORD STATUS_CONTROL_C_EXIT = 0xC000013A;
constexpr DWORD STATUS_STACK_BUFFER_OVERRUN = 0xC0000409;
constexpr DWORD STATUS_FATAL_APP_EXIT = 0x40000015;

using LONG = std::int32_t;
using ULONG = std::uint32_t;
using ULONG_PTR = std::uintptr_t;

constexpr DWORD EXCEPTION_NONCONTINUABLE = 0x1;
constexpr DWORD EXCEPTION_MAXIMUM_PARAMETERS = 15;

constexpr LONG EXCEPTION_EXECUTE_HANDLER = 1;
constexpr LONG EXCEPTION_CONTINUE_SEARCH = 0;
constexpr LONG EXCEPTION_CONTINUE_EXECUTION = -1;

constexpr DWORD EXCEPTION_SINGLE_STEP = 0x80000004;
constexpr DWORD EXCEPTION_IN_PAGE_ERROR = 0xC0000006;
constexpr DWORD EXCEPTION_PRIV_INSTRUCTION = 0xC0000096;
constexpr DWORD EXCEPTION_INT_OVERFLOW = 0xC0000095;
constexpr DWORD EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008E;
constexpr DWORD EXCEPTION_FLT_INEXACT_RESULT = 0xC000008F;
constexpr DWORD EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090;
constexpr DWORD EXCEPTION_FLT_OVERFLOW = 0xC0000091;
constexpr DWORD EXCEPTION_FLT_UNDERFLOW = 0xC0000093;
constexpr DWORD EXCEPTION_STACK_OVERFLOW = 0xC00000FD;
// The code the C++ run-time raises for a thrown exception ("msc").
constexpr DWORD EXCEPTION_CPP_THROW = 0xE06D7363;
// The fail-fast code of abort(), with its reason FAST_FAIL_FATAL_APP_EXIT as first parameter.
constexpr DWORD EXCEPTION_FAIL_FAST = STATUS_STACK_BUFFER_OVERRUN;
constexpr ULONG_PTR FAST_FAIL_FATAL_APP_EXIT = 7;

struct EXCEPTION_RECORD {
    DWORD ExceptionCode = 0;
    DWORD ExceptionFlags = 0;
    EXCEPTION_RECORD* ExceptionRecord = nullptr;
    void* ExceptionAddress = nullptr;
    DWORD NumberParameters = 0;
    ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS] = {};
};

// The exception code a process ended by `signal` reports (the layer's signal table).
DWORD ExceptionCodeOfSignal(int signal);
// The exception code of a caught signal by its si_code; `stackGuard` marks a SEGV in the thread's
// stack guard.
DWORD ExceptionCodeOfSignal(int signal, int signalCode, bool stackGuard);

} // namespace oslayer
