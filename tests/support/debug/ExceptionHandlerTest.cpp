// The crash handler: exception records fed to its filter in the test's process, and real crashes
// of forked children whose exit, report and minidump are read back.

#include "support/debug/ExceptionHandler.h"
#include "support/stdc/Print.h"
#include "support/stdc/SingletonRegistry.h"

#include "helpers/ChildProcess.h"
#include "helpers/FreshProcess.h"
#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using Yarro::Debug::ExceptionHandler;
using Yarro::Debug::ExceptionHandlerClient;
using Yarro::Debug::ExceptionHandlerWin32;

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Pointer(std::uintptr_t value)
{
    char text[32];
    Yarro::StdC::Snprintf(text, sizeof text, "%#p", reinterpret_cast<void*>(value));
    return text;
}

struct RecordingClient : ExceptionHandlerClient {
    std::vector<int> events;
    void Notify(ExceptionHandler*, int eventId) override { events.push_back(eventId); }
};

// Feeds one record to the current handler's filter; returns the filter's result.
oslayer::LONG Feed(oslayer::DWORD code, std::vector<oslayer::ULONG_PTR> parameters = {},
                   std::uintptr_t address = 0x1234)
{
    oslayer::EXCEPTION_RECORD record;
    record.ExceptionCode = code;
    record.ExceptionAddress = reinterpret_cast<void*>(address);
    record.NumberParameters = static_cast<oslayer::DWORD>(parameters.size());
    for (std::size_t i = 0; i < parameters.size(); ++i)
        record.ExceptionInformation[i] = parameters[i];
    oslayer::CONTEXT context;
    oslayer::EXCEPTION_POINTERS pointers {&record, &context};
    return ExceptionHandlerWin32::ExceptionFilter(&pointers);
}

TEST(ExceptionHandler, DescribesEveryCodeAsTheReportShowsIt)
{
    // A handler hooks the process's exception dispatch for good: made in a child, as every handler
    // of this program is, so that the program itself keeps the signal handlers it started with.
    VelmarTest::expectPassInChild([] {
        ExceptionHandler handler;
        handler.SetReportTypes(0);
        struct {
            oslayer::DWORD code;
            std::vector<oslayer::ULONG_PTR> parameters;
            std::string description;
        } const cases[] = {
            {0xC0000005, {1, 0x10}, "ACCESS_VIOLATION writing address " + Pointer(0x10)},
            {0xC0000005, {0, 0x10}, "ACCESS_VIOLATION reading address " + Pointer(0x10)},
            {0xC0000409, {7}, "Aborted at instruction " + Pointer(0x1234)},
            {0xE06D7363, {}, "Unknown exception 0xe06d7363 at instruction " + Pointer(0x1234)},
            {0x8000DEAD, {}, "Pure Virtual Function Call in function " + Pointer(0x1234)},
            {0x80000001, {}, "GUARD_PAGE"},           {0x80000002, {}, "DATATYPE_MISALIGNMENT"},
            {0x80000003, {}, "BREAKPOINT"},           {0x80000004, {}, "SINGLE_STEP"},
            {0xC0000006, {}, "IN_PAGE_ERROR"},        {0xC0000008, {}, "INVALID_HANDLE"},
            {0xC000001D, {}, "ILLEGAL_INSTRUCTION"},  {0xC0000025, {}, "NONCONTINUABLE_EXCEPTION"},
            {0xC0000026, {}, "INVALID_DISPOSITION"},  {0xC000008C, {}, "ARRAY_BOUNDS_EXCEEDED"},
            {0xC000008D, {}, "FLT_DENORMAL_OPERAND"}, {0xC000008E, {}, "FLT_DIVIDE_BY_ZERO"},
            {0xC000008F, {}, "FLT_INEXACT_RESULT"},   {0xC0000090, {}, "FLT_INVALID_OPERATION"},
            {0xC0000091, {}, "FLT_OVERFLOW"},         {0xC0000092, {}, "FLT_STACK_CHECK"},
            {0xC0000093, {}, "FLT_UNDERFLOW"},        {0xC0000094, {}, "INT_DIVIDE_BY_ZERO"},
            {0xC0000095, {}, "INT_OVERFLOW"},         {0xC0000096, {}, "PRIV_INSTRUCTION"},
            {0xC00000FD, {}, "STACK_OVERFLOW"},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(Feed(c.code, c.parameters), oslayer::EXCEPTION_EXECUTE_HANDLER);
            EXPECT_EQ(handler.GetExceptionDescription(), c.description);
        }
    });
}

TEST(ExceptionHandler, InformationalCodesPassAndTheActionDecidesTheResult)
{
    VelmarTest::expectPassInChild([] {
        ExceptionHandler handler;
        handler.SetReportTypes(0);
        RecordingClient client;
        handler.AddClient(&client, true, 0, 0);
        EXPECT_EQ(client.events, (std::vector<int> {ExceptionHandler::kEventEnabled}));
        client.events.clear();
        EXPECT_EQ(Feed(0x406D1388), oslayer::EXCEPTION_CONTINUE_SEARCH);
        EXPECT_TRUE(client.events.empty());
        handler.SetAction(ExceptionHandler::kActionContinueSearch, 0);
        EXPECT_EQ(Feed(0xC0000094), oslayer::EXCEPTION_CONTINUE_SEARCH);
        EXPECT_EQ(client.events, (std::vector<int> {ExceptionHandler::kEventExceptionCaught,
                                                    ExceptionHandler::kEventReportWritten}));
        handler.AddClient(&client, false, 0, 0);

        // A client added while handling is off hears so at once.
        EXPECT_TRUE(handler.SetEnabled(false));
        RecordingClient late;
        handler.AddClient(&late, true, 0, 0);
        EXPECT_EQ(late.events, (std::vector<int> {ExceptionHandler::kEventDisabled}));
        EXPECT_EQ(Feed(0xC0000094), oslayer::EXCEPTION_CONTINUE_SEARCH) << "still reached by a direct call";
        handler.AddClient(&late, false, 0, 0);
    });
}

TEST(ExceptionHandler, ReportPathsFollowTheNameRules)
{
    VelmarTest::expectPassInChild([] {
        ExceptionHandler handler;
        handler.SetReportDirectory("/reports");
        EXPECT_EQ(std::u16string(handler.GetReportDirectory()), u"/reports\\");
        char path[260];

        handler.SetReportFileName("crash.log");
        EXPECT_EQ(handler.GenerateReportFilePath(path, sizeof path, ExceptionHandler::kReportTypeMinidump), 19u);
        EXPECT_STREQ(path, "/reports\\crash.mdmp");
        handler.SetReportFileName("/elsewhere/crash.log");
        handler.GenerateReportFilePath(path, sizeof path, ExceptionHandler::kReportTypeText);
        EXPECT_STREQ(path, "/elsewhere/crash.log");

        // Generated: base name (15 characters at most), computer name, date and time.
        handler.SetReportFileName("");
        handler.SetReportDirectory("");
        handler.GenerateReportFilePath(path, sizeof path, ExceptionHandler::kReportTypeText);
        char host[64];
        handler.GetReportWriter()->GetComputerNameText(host, sizeof host);
        const std::string generated = path;
        EXPECT_EQ(generated.rfind(std::string("xcpt ") + host + " ", 0), 0u) << generated;
        EXPECT_EQ(generated.size(), 5 + std::strlen(host) + 1 + 8 + 1 + 8 + 4) << generated;
        EXPECT_EQ(generated.substr(generated.size() - 4), ".txt");

        // Types 2 only: the minidump's path is the text report's with ".mdmp".
        handler.SetReportDirectory("/reports/");
        handler.SetReportFileName("x.txt");
        handler.SetReportTypes(ExceptionHandler::kReportTypeMinidump);
        EXPECT_EQ(handler.GetReportFilePath(path, sizeof path, ExceptionHandler::kReportTypeMinidump), 15u);
        EXPECT_STREQ(path, "/reports/x.mdmp");
        EXPECT_EQ(handler.GetReportFilePath(path, 4, ExceptionHandler::kReportTypeText), 14u) << "full length";
        EXPECT_STREQ(path, "/re");
        EXPECT_EQ(handler.GetReportFilePath(path, sizeof path, 4), 0u);
    });
}

struct TrappedState {
    int calls = 0;
};

TEST(ExceptionHandler, RunTrappedCatchesByHookKind)
{
    VelmarTest::expectPassInChild([] {
        ExceptionHandler handler;
        handler.SetReportTypes(0);
        TrappedState state;
        // Kind 2: a fault inside is reported and the call counts as trapped.
        EXPECT_TRUE(handler.RunTrapped(
            [](void* raw) {
                ++static_cast<TrappedState*>(raw)->calls;
                *reinterpret_cast<volatile int*>(0x10) = 1;
            },
            &state));
        EXPECT_EQ(std::string(handler.GetExceptionDescription()), "ACCESS_VIOLATION writing address " + Pointer(0x10));
        EXPECT_EQ(handler.RunTrapped([](void*) { return 7; }, nullptr), 7);
        // Kind 1: a thrown exception's text becomes the description.
        EXPECT_TRUE(handler.SetHookKind(ExceptionHandler::kHookNone));
        EXPECT_EQ(handler.RunTrapped([](void*) -> int { throw std::runtime_error("thrown here"); }, nullptr), 0);
        EXPECT_STREQ(handler.GetExceptionDescription(), "thrown here");
        EXPECT_EQ(handler.RunTrapped([](void*) -> int { throw 5; }, nullptr), 0);
        EXPECT_STREQ(handler.GetExceptionDescription(), "generic");
        // Kind 3: the function is simply called.
        EXPECT_TRUE(handler.SetHookKind(ExceptionHandler::kHookVectored));
        EXPECT_FALSE(handler.RunTrapped([](void* raw) { ++static_cast<TrappedState*>(raw)->calls; }, &state));
        EXPECT_EQ(state.calls, 2);
    });
}

TEST(ExceptionHandler, SimulatedHandlingWritesAReportWithoutMinidump)
{
    VelmarTest::expectPassInChild([] {
        const std::string folder = VelmarTest::makeTempDir("simulated");
        ExceptionHandler handler;
        handler.SetReportDirectory((folder + "/").c_str());
        handler.SetReportFileName("simulated.txt");
        handler.SetReportSections(ExceptionHandler::kSectionInfo | ExceptionHandler::kSectionExtra);
        EXPECT_EQ(handler.SimulateExceptionHandling(5), 0);
        EXPECT_EQ(FilesIn(folder), (std::vector<std::string> {"simulated.txt"}));
        const std::string report = ReadFile(folder + "/simulated.txt");
        EXPECT_NE(report.find("Type: Simulated exception 5.\r\n"), std::string::npos) << report;
        EXPECT_EQ(report.find("[Call stack]\r\n"), std::string::npos) << "not a selected section";
        EXPECT_NE(report.find("[Extra]\r\n(none)\r\n"), std::string::npos);
    });
}

// --- Real crashes in forked children -------------------------------------------------------

struct FaultingClient : ExceptionHandlerClient {
    void Notify(ExceptionHandler*, int eventId) override
    {
        if (eventId == ExceptionHandler::kEventExtraBegin)
            *reinterpret_cast<volatile int*>(0x18) = 1;
    }
};

extern "C" __attribute__((noinline, no_sanitize("address"))) void velmar_crashing_writer()
{
    *reinterpret_cast<volatile int*>(0x10) = 1;
}

struct CrashResult {
    int status = 0;
    std::string report;
    std::string minidump;
    std::vector<std::string> files;
};

CrashResult CrashInChild(const std::string& folder, bool faultingClient)
{
    const pid_t child = VelmarTest::startInChild([&] {
        static ExceptionHandler handler;
        static FaultingClient client;
        handler.SetReportDirectory((folder + "/").c_str());
        handler.SetReportFileName("crash.txt");
        handler.SetTerminateOnException(true);
        if (faultingClient) {
            // Only the section at stake: symbol look-ups of the whole report take seconds here.
            handler.SetReportSections(ExceptionHandler::kSectionInfo | ExceptionHandler::kSectionExtra);
            handler.AddClient(&client, true, 0, 0);
        }
        velmar_crashing_writer();
        return 0;
    });
    CrashResult result;
    ::waitpid(child, &result.status, 0);
    result.report = ReadFile(folder + "/crash.txt");
    result.minidump = folder + "/crash.mdmp";
    result.files = FilesIn(folder);
    return result;
}

TEST(ExceptionHandler, RealCrashEndsWithMinusOneAfterReportAndMinidump)
{
    const std::string folder = VelmarTest::makeTempDir("crash");
    const CrashResult crash = CrashInChild(folder, false);
    ASSERT_TRUE(WIFEXITED(crash.status)) << crash.status;
    EXPECT_EQ(WEXITSTATUS(crash.status), 255);
    EXPECT_EQ(crash.files, (std::vector<std::string> {"crash.mdmp", "crash.txt"}));
    for (const std::string& name : crash.files) {
        struct stat status {};
        ASSERT_EQ(::stat((folder + "/" + name).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u) << name;
    }
    const std::string& r = crash.report;
    EXPECT_NE(r.find("Type: ACCESS_VIOLATION writing address " + Pointer(0x10) + "\r\n"), std::string::npos) << r;
    // The first frame of the call stack is the crashing function, as the symbols name it.
    const std::size_t stack = r.find("[Call stack]\r\n");
    ASSERT_NE(stack, std::string::npos);
    const std::size_t firstFunction = r.find(" + ", stack);
    ASSERT_NE(firstFunction, std::string::npos);
    const std::size_t lineStart = r.rfind("\r\n", firstFunction) + 2;
    EXPECT_EQ(r.substr(lineStart, firstFunction - lineStart), "velmar_crashing_writer") << r.substr(stack, 600);
    for (const char* section : {"[System info]", "[Application info]", "[Exception info]", "[Stack data]",
                                "[Instruction data]", "[Thread list]", "[Registers]", "[Register memory]",
                                "[Modules]", "[Open files]", "[Process list]", "[Extra]\r\n(none)"})
        EXPECT_NE(r.find(section), std::string::npos) << section;

    // The minidump reads back with the crash's code and thread.
    const std::string yaml = "obj2yaml " + crash.minidump;
    FILE* pipe = ::popen(yaml.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string dump;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        dump.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << dump.substr(0, 2000);
    EXPECT_NE(dump.find("Exception Code:  0xC0000005"), std::string::npos) << dump.substr(0, 3000);
    EXPECT_NE(dump.find("Platform ID:     Linux"), std::string::npos) << dump.substr(0, 3000);
}

TEST(ExceptionHandler, FaultingClientLeavesTheRestOfTheReport)
{
    const std::string folder = VelmarTest::makeTempDir("faulting");
    const CrashResult crash = CrashInChild(folder, true);
    ASSERT_TRUE(WIFEXITED(crash.status)) << crash.status;
    EXPECT_EQ(WEXITSTATUS(crash.status), 255);
    EXPECT_NE(crash.report.find("[Extra]\r\nExtra data is not complete due to an exception generated by some "
                                "client.\r\n"),
              std::string::npos)
        << crash.report;
    EXPECT_EQ(crash.files, (std::vector<std::string> {"crash.mdmp", "crash.txt"}));
}

// A writer whose thread list faults: the handler writes the fault line there, goes on with the
// next group, and the section left open keeps every later section's header out of the report.
struct FaultingThreadListWriter : Yarro::Debug::ReportWriter {
    bool WriteThreadList() override
    {
        *reinterpret_cast<volatile int*>(0x20) = 1;
        return true;
    }
};

TEST(ExceptionHandler, FaultingSectionWritesItsLineAndLeavesTheRestWithoutHeaders)
{
    const std::string folder = VelmarTest::makeTempDir("thread-list");
    const pid_t child = VelmarTest::startInChild([&] {
        static ExceptionHandler handler;
        static FaultingThreadListWriter writer;
        handler.SetReportWriter(&writer);
        handler.SetReportDirectory((folder + "/").c_str());
        handler.SetReportFileName("crash.txt");
        handler.SetReportTypes(ExceptionHandler::kReportTypeText);
        handler.SetReportSections(ExceptionHandler::kSectionInfo | ExceptionHandler::kSectionCallstack
                                  | ExceptionHandler::kSectionRegisters | ExceptionHandler::kSectionExtra);
        handler.SetTerminateOnException(true);
        velmar_crashing_writer();
        return 0;
    });
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 255);
    const std::string r = ReadFile(folder + "/crash.txt");
    const std::size_t fault =
        r.find("[Thread list]\r\n<An exception was encountered while writing this section.>\r\nrip: ");
    ASSERT_NE(fault, std::string::npos) << r;
    const std::string rest = r.substr(fault + 15);
    EXPECT_EQ(rest.find("\r\n["), std::string::npos) << "no header after the fault: " << rest;
    EXPECT_NE(rest.find("\r\nefl: "), std::string::npos) << rest;
    EXPECT_NE(rest.find("\r\n(none)\r\n"), std::string::npos) << "the extra section's text, without its header";
}

// The library's process-wide object is in the process's singleton registry from start-up on,
// under its key, and it is what names the current hook.
TEST(ExceptionHandler, ProcessObjectIsRegisteredAtStart)
{
    // The registry is named after the process that attached it at its start, and the handler made
    // here hooks the exception dispatch for good: a process of its own.
    if (VelmarTest::ranCurrentTestInFreshProcess())
        return;
    namespace Registry = Yarro::StdC::SingletonRegistry;
    char name[Registry::kNameCapacity];
    Registry::FormatName(name, static_cast<std::uint32_t>(::getpid()));
    EXPECT_NE(::getenv(name), nullptr) << "the registry is attached at start";
    Registry::Entry* entry = Registry::GetOrCreate(ExceptionHandlerWin32::kSingletonKey, nullptr);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->mnKey, 266519483u);
    EXPECT_GE(entry->mnRefCount, 2u) << "the library's own registration and this one";
    EXPECT_FALSE(Registry::ReleaseEntry(entry));
    {
        ExceptionHandler handler;
        ASSERT_NE(ExceptionHandlerWin32::Current(), nullptr);
    }
    EXPECT_EQ(ExceptionHandlerWin32::Current(), nullptr);
}

extern "C" __attribute__((noinline, no_sanitize("address"))) void velmar_second_fault()
{
    *reinterpret_cast<volatile int*>(0x28) = 1;
}

// Whether the thread is waiting on a futex: the second fault's wait for the first handling.
bool WaitingOnFutex(long tid)
{
    const std::string call = ReadFile("/proc/self/task/" + std::to_string(tid) + "/syscall");
    return call.compare(0, 4, std::to_string(SYS_futex) + " ") == 0;
}

std::atomic<bool> gSecondGo {false};
std::atomic<long> gSecondTid {0};

// On the first exception's extra section, lets a second thread fault and waits until that thread
// is parked in the filter; the first handling then goes on.
struct SecondFaultClient : ExceptionHandlerClient {
    void Notify(ExceptionHandler*, int eventId) override
    {
        if (eventId != ExceptionHandler::kEventExtraBegin)
            return;
        gSecondGo = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!WaitingOnFutex(gSecondTid.load()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
};

// Both hook kinds: the hook is out of the chain while the report is written, and the second
// thread's fault must still wait for it.
TEST(ExceptionHandler, ASecondThreadFaultingMeanwhileWaitsForTheFirstReport)
{
    for (int kind : {ExceptionHandler::kHookUnhandledFilter, ExceptionHandler::kHookVectored}) {
        SCOPED_TRACE(kind);
        const std::string folder = VelmarTest::makeTempDir("second");
        const pid_t child = VelmarTest::startInChild([&] {
            static ExceptionHandler handler;
            static SecondFaultClient client;
            handler.SetHookKind(kind);
            handler.SetReportDirectory((folder + "/").c_str());
            handler.SetReportFileName("crash.txt");
            handler.SetReportSections(ExceptionHandler::kSectionInfo | ExceptionHandler::kSectionExtra);
            handler.SetTerminateOnException(true);
            handler.AddClient(&client, true, 0, 0);
            static std::thread second([] {
                gSecondTid = ::syscall(SYS_gettid);
                while (!gSecondGo.load())
                    std::this_thread::yield();
                velmar_second_fault();
            });
            while (gSecondTid.load() == 0)
                std::this_thread::yield();
            velmar_crashing_writer();
            return 0;
        });
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 255);
        const std::string r = ReadFile(folder + "/crash.txt");
        // The first exception's report, whole; the minidump follows it.
        EXPECT_NE(r.find("Type: ACCESS_VIOLATION writing address " + Pointer(0x10) + "\r\n"), std::string::npos) << r;
        EXPECT_EQ(r.find(Pointer(0x28)), std::string::npos) << r;
        EXPECT_NE(r.find("[Extra]\r\n(none)\r\n"), std::string::npos) << r;
        EXPECT_EQ(FilesIn(folder), (std::vector<std::string> {"crash.mdmp", "crash.txt"}));
    }
}

} // namespace
