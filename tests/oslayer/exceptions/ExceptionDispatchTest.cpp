// Exception dispatch: each fault happens for real in a forked child, whose unhandled-exception
// filter writes what it saw to a pipe and ends the process; guards, vectored handlers and raised
// exceptions are checked in the test's own process.

#include "oslayer/Exceptions.h"
#include "oslayer/Threads.h"

#include "helpers/ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace oslayer;

namespace {

int gReportFd = -1;

// The child's filter: one line "code flags p0 p1 count", then the verdict the case asked for.
LONG gVerdict = EXCEPTION_EXECUTE_HANDLER;
LONG ReportingFilter(EXCEPTION_POINTERS* pointers)
{
    const EXCEPTION_RECORD& r = *pointers->ExceptionRecord;
    char line[160];
    const int n = std::snprintf(line, sizeof line, "%08x %u %lx %lx %u %d\n", r.ExceptionCode, r.ExceptionFlags,
                                static_cast<unsigned long>(r.ExceptionInformation[0]),
                                static_cast<unsigned long>(r.ExceptionInformation[1]), r.NumberParameters,
                                pointers->ContextRecord->Rip == reinterpret_cast<std::uint64_t>(r.ExceptionAddress));
    (void)!::write(gReportFd, line, static_cast<std::size_t>(n));
    return gVerdict;
}

__attribute__((noinline, no_sanitize("address"))) void WriteAt(std::uintptr_t address)
{
    *reinterpret_cast<volatile int*>(address) = 1;
}

__attribute__((noinline, no_sanitize("address"))) int ReadAt(std::uintptr_t address)
{
    return *reinterpret_cast<volatile int*>(address);
}

__attribute__((noinline, no_sanitize("integer-divide-by-zero"))) int Divide(volatile int a, volatile int b)
{
    return a / b;
}

// Ends only by overflowing the stack; the bound only keeps the compiler from calling it endless.
__attribute__((noinline)) int Recurse(int depth)
{
    volatile char buffer[512];
    buffer[0] = static_cast<char>(depth);
    if (depth == 0x7FFFFFFF)
        return 0;
    return Recurse(depth + 1) + buffer[0];
}

DWORD RecurseOnThread(void*) { return static_cast<DWORD>(Recurse(0)); }

struct PureBase {
    PureBase() { CallRun(); }
    virtual ~PureBase() = default;
    __attribute__((noinline)) void CallRun() { Run(); }
    virtual void Run() = 0;
};
struct PureDerived : PureBase {
    void Run() override {}
};

void ReportPureCall()
{
    (void)!::write(gReportFd, "purecall\n", 9);
    ::_exit(42);
}

struct CrashCase {
    const char* name;
    void (*crash)();
    LONG verdict;
    const char* line; // the filter's report
    int exitCode;     // the child's exit status, or -signal when it dies by one
};

const CrashCase kCrashCases[] = {
    {"write at 0x10", [] { WriteAt(0x10); }, EXCEPTION_EXECUTE_HANDLER, "c0000005 0 1 10 2 1\n", 0x05},
    {"read at 0x10", [] { ReadAt(0x10); }, EXCEPTION_EXECUTE_HANDLER, "c0000005 0 0 10 2 1\n", 0x05},
    {"integer division by zero", [] { Divide(1, 0); }, EXCEPTION_EXECUTE_HANDLER, "c0000094 0 0 0 0 1\n", 0x94},
    {"abort", [] { std::abort(); }, EXCEPTION_EXECUTE_HANDLER, "c0000409 1 7 0 1 1\n", 0x09},
    {"stack overflow on the main thread", [] { Recurse(0); }, EXCEPTION_EXECUTE_HANDLER, nullptr, 0xFD},
    {"stack overflow on a thread of the layer",
     [] {
         HTHREAD thread = BeginThreadEx(256 * 1024, RecurseOnThread, nullptr, 0, nullptr);
         WaitForSingleObject(thread, INFINITE);
     },
     EXCEPTION_EXECUTE_HANDLER, nullptr, 0xFD},
    {"uncaught exception in a std::thread",
     [] { std::thread([] { throw std::runtime_error("nobody catches this"); }).join(); },
     EXCEPTION_EXECUTE_HANDLER, "e06d7363 1 0 0 0 1\n", 0x63},
    {"pure virtual call", [] { PureDerived object; }, EXCEPTION_EXECUTE_HANDLER, "purecall\n", 42},
    {"continue search gives the signal back", [] { std::abort(); }, EXCEPTION_CONTINUE_SEARCH,
     "c0000409 1 7 0 1 1\n", -SIGABRT},
};

// Runs `body` in a child, given the write end of a pipe; what the child wrote there, and its wait
// status (-1 when it could not be started).
struct ChildRun {
    std::string written;
    int status = -1;
};
ChildRun runWriting(const std::function<void(int fd)>& body)
{
    ChildRun run;
    int fds[2];
    if (::pipe(fds) != 0)
        return run;
    const pid_t child = VelmarTest::startInChild([&] {
        ::close(fds[0]);
        body(fds[1]);
        return 0;
    });
    ::close(fds[1]);
    char buffer[256];
    for (ssize_t n; child > 0 && (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        run.written.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    if (child > 0 && ::waitpid(child, &run.status, 0) != child)
        run.status = -1;
    return run;
}

TEST(ExceptionDispatch, RealFaultsReachTheUnhandledFilterWithTheirCodes)
{
    for (const CrashCase& c : kCrashCases) {
        SCOPED_TRACE(c.name);
        const ChildRun run = runWriting([&](int fd) {
            gReportFd = fd;
            gVerdict = c.verdict;
            SetUnhandledExceptionFilter(ReportingFilter);
            _set_purecall_handler(ReportPureCall);
            c.crash();
        });
        ASSERT_NE(run.status, -1);
        if (c.exitCode < 0) {
            ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
            EXPECT_EQ(WTERMSIG(run.status), -c.exitCode);
        } else {
            ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
            EXPECT_EQ(WEXITSTATUS(run.status), c.exitCode);
        }
        if (c.line)
            EXPECT_EQ(run.written, c.line);
        else
            EXPECT_EQ(run.written.substr(0, 9), "c00000fd ");
    }
}

// Without a handler of the process's, a pure virtual call says so on stderr and ends the process.
TEST(ExceptionDispatch, PureVirtualCallWithoutAHandlerSaysSoOnStderr)
{
    const ChildRun run = runWriting([](int fd) {
        ::dup2(fd, STDERR_FILENO);
        _set_purecall_handler(nullptr);
        PureDerived object;
    });
    ASSERT_NE(run.status, -1);
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
    EXPECT_EQ(WTERMSIG(run.status), SIGABRT);
    EXPECT_EQ(run.written, "pure virtual method called\n");
}

struct GuardCapture {
    std::vector<std::string> seen;
    LONG verdict = EXCEPTION_EXECUTE_HANDLER;
};

LONG RecordingGuardFilter(EXCEPTION_POINTERS*, void* raw)
{
    auto* capture = static_cast<GuardCapture*>(raw);
    capture->seen.push_back("guard");
    return capture->verdict;
}

TEST(ExceptionDispatch, GuardTakesAFaultInsideItAndTheProcessGoesOn)
{
    GuardCapture capture;
    EXCEPTION_RECORD record;
    const bool trapped = RunStructuredGuard([](void*) { ReadAt(0x10); }, nullptr, RecordingGuardFilter, &capture,
                                            &record);
    EXPECT_TRUE(trapped);
    EXPECT_EQ(record.ExceptionCode, EXCEPTION_ACCESS_VIOLATION);
    EXPECT_EQ(record.ExceptionInformation[0], 0u);
    EXPECT_EQ(record.ExceptionInformation[1], 0x10u);
    // A second fault on the same thread is caught the same way: the guard left no state behind.
    EXPECT_TRUE(RunStructuredGuard([](void*) { WriteAt(0x10); }, nullptr, RecordingGuardFilter, &capture, &record));
    EXPECT_EQ(record.ExceptionInformation[0], 1u);
    EXPECT_FALSE(RunStructuredGuard([](void*) {}, nullptr, RecordingGuardFilter, &capture));
    EXPECT_EQ(capture.seen.size(), 2u);
}

struct NestedGuards {
    GuardCapture inner;
    GuardCapture outer;
    bool innerReturned = false;
};

TEST(ExceptionDispatch, InnerGuardThatSearchesOnLeavesTheFaultToTheOuterOne)
{
    NestedGuards nested;
    nested.inner.verdict = EXCEPTION_CONTINUE_SEARCH;
    const bool outerTrapped = RunStructuredGuard(
        [](void* raw) {
            auto* n = static_cast<NestedGuards*>(raw);
            RunStructuredGuard([](void*) { RaiseException(0xE0001234, 0, 0, nullptr); }, nullptr,
                               RecordingGuardFilter, &n->inner);
            n->innerReturned = true;
        },
        &nested, RecordingGuardFilter, &nested.outer);
    EXPECT_TRUE(outerTrapped);
    EXPECT_FALSE(nested.innerReturned);
    EXPECT_EQ(nested.inner.seen.size(), 1u);
    EXPECT_EQ(nested.outer.seen.size(), 1u);
}

std::vector<int> gVectoredOrder;
LONG FirstVectored(EXCEPTION_POINTERS*)
{
    gVectoredOrder.push_back(1);
    return EXCEPTION_CONTINUE_SEARCH;
}
LONG ResumingVectored(EXCEPTION_POINTERS* pointers)
{
    gVectoredOrder.push_back(2);
    return pointers->ExceptionRecord->ExceptionCode == 0xE0000001 ? EXCEPTION_CONTINUE_EXECUTION
                                                                  : EXCEPTION_CONTINUE_SEARCH;
}

TEST(ExceptionDispatch, VectoredHandlersRunFirstInChainOrderAndCanResume)
{
    void* last = AddVectoredExceptionHandler(0, ResumingVectored);
    void* first = AddVectoredExceptionHandler(1, FirstVectored);
    ASSERT_NE(last, nullptr);
    ASSERT_NE(first, nullptr);
    const ULONG_PTR arguments[2] = {7, 9};
    // Resumed by the second handler: RaiseException returns.
    RaiseException(0xE0000001, 0, 2, arguments);
    EXPECT_EQ(gVectoredOrder, (std::vector<int> {1, 2}));

    gVectoredOrder.clear();
    GuardCapture capture;
    EXCEPTION_RECORD record;
    EXPECT_TRUE(RunStructuredGuard([](void*) {
        const ULONG_PTR args[2] = {7, 9};
        RaiseException(0xE0000002, 0, 2, args);
    }, nullptr, RecordingGuardFilter, &capture, &record));
    EXPECT_EQ(gVectoredOrder, (std::vector<int> {1, 2}));
    EXPECT_EQ(record.ExceptionCode, 0xE0000002u);
    EXPECT_EQ(record.NumberParameters, 2u);
    EXPECT_EQ(record.ExceptionInformation[1], 9u);
    EXPECT_NE(record.ExceptionAddress, nullptr);

    EXPECT_EQ(RemoveVectoredExceptionHandler(first), 1u);
    EXPECT_EQ(RemoveVectoredExceptionHandler(first), 0u);
    EXPECT_EQ(RemoveVectoredExceptionHandler(last), 1u);
    gVectoredOrder.clear();
    EXPECT_TRUE(RunStructuredGuard([](void*) { RaiseException(0xE0000001, 0, 0, nullptr); }, nullptr,
                                   RecordingGuardFilter, &capture));
    EXPECT_TRUE(gVectoredOrder.empty());
}

// The crash watchdog ends a path that stands still with its code; each step the path notes counts
// its seconds again from the full time, and a cancelled watchdog stays off.
TEST(ExceptionDispatch, TheCrashWatchdogEndsAPathThatStandsStillAndRestartsOnProgress)
{
    int status = -1;
    const pid_t still = VelmarTest::startInChild([] {
        StartCrashWatchdog(1, 77);
        for (;;)
            ::pause();
        return 0;
    });
    ASSERT_GT(still, 0);
    ASSERT_EQ(::waitpid(still, &status, 0), still);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 77);

    // Two seconds left before the note; the note gives the whole minute back.
    EXPECT_EQ(VelmarTest::runInChild([] {
                  StartCrashWatchdog(60, 77);
                  ::alarm(2);
                  NoteCrashProgress();
                  const unsigned left = ::alarm(0);
                  StartCrashWatchdog(0, 77);
                  NoteCrashProgress();
                  const unsigned afterCancel = ::alarm(0);
                  return (left > 2 ? 0 : 1) | (afterCancel == 0 ? 0 : 2);
              }),
              0);
}

TEST(ExceptionDispatch, NtdllMessagesKnowOnlyTheSignalTable)
{
    const void* ntdll = GetModuleHandleA("ntdll.dll");
    ASSERT_NE(ntdll, nullptr);
    char text[256];
    const DWORD flags = FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS;
    EXPECT_EQ(FormatMessageA(flags, ntdll, EXCEPTION_FAIL_FAST, 0, text, sizeof text, nullptr), 7u);
    EXPECT_STREQ(text, "Aborted");
    EXPECT_EQ(FormatMessageA(flags, ntdll, EXCEPTION_CPP_THROW, 0, text, sizeof text, nullptr), 0u);
    EXPECT_EQ(FormatMessageA(flags, ntdll, EXCEPTION_FAIL_FAST, 0, text, 7, nullptr), 0u);
    EXPECT_EQ(GetModuleHandleA("kernel32.dll"), nullptr);

    struct {
        int signal, code;
        bool guard;
        DWORD expected;
    } const table[] = {
        {SIGSEGV, SEGV_MAPERR, false, 0xC0000005}, {SIGSEGV, SEGV_MAPERR, true, 0xC00000FD},
        {SIGBUS, BUS_ADRERR, false, 0xC0000006},   {SIGILL, ILL_ILLOPC, false, 0xC000001D},
        {SIGILL, ILL_PRVOPC, false, 0xC0000096},   {SIGFPE, FPE_INTDIV, false, 0xC0000094},
        {SIGFPE, FPE_INTOVF, false, 0xC0000095},   {SIGFPE, FPE_FLTDIV, false, 0xC000008E},
        {SIGFPE, FPE_FLTOVF, false, 0xC0000091},   {SIGFPE, FPE_FLTUND, false, 0xC0000093},
        {SIGFPE, FPE_FLTRES, false, 0xC000008F},   {SIGFPE, FPE_FLTINV, false, 0xC0000090},
        {SIGTRAP, TRAP_BRKPT, false, 0x80000003},  {SIGTRAP, TRAP_TRACE, false, 0x80000004},
        {SIGABRT, SI_TKILL, false, 0xC0000409},
    };
    for (const auto& row : table)
        EXPECT_EQ(ExceptionCodeOfSignal(row.signal, row.code, row.guard), row.expected) << row.signal << " " << row.code;
}

} // namespace
