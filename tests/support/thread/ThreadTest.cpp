// Threads of the library: records and their pool, waiting for the end, parameters, handles.
#include "helpers/FreshProcess.h"
#include "support/thread/Semaphore.h"
#include "support/thread/Thread.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/Account.h"
#include "oslayer/Threads.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

using namespace Yarro::Thread;

namespace {

// A thread body that waits for the gate and returns the value it was given.
struct GatedBody {
    Semaphore* gate;
    int result;
};

int RunGated(void* context)
{
    auto* body = static_cast<GatedBody*>(context);
    body->gate->Wait();
    return body->result;
}

// The record of the thread with `handle`, with a reference the caller drops; null if not listed.
ThreadRecord* FindRecord(ThreadHandle handle)
{
    ThreadRecord* records[128] = {};
    const int count = EnumerateThreadRecords(records, 128);
    ThreadRecord* found = nullptr;
    for (int i = 0; i < count && i < 128; ++i) {
        if (!records[i])
            continue;
        if (!found && records[i]->mHandle.load() == handle)
            found = records[i];
        else
            records[i]->Release();
    }
    return found;
}

std::string SystemThreadName(ThreadId id)
{
    std::ifstream comm("/proc/self/task/" + std::to_string(id) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The stored ideal processor: asking with MAXIMUM_PROCESSORS reports it without changing it.
oslayer::DWORD IdealProcessorOf(ThreadHandle handle)
{
    return oslayer::SetThreadIdealProcessor(handle, oslayer::MAXIMUM_PROCESSORS);
}

} // namespace

// 128 pool records: the caller's "external" record and 127 threads fill the pool, the 128th
// thread's record comes from the heap, and freed pool records are used again.
TEST(ThreadRecords, PoolOverflowsToHeapAndIsReused)
{
    if (!VelmarTest::inFreshProcess()) {
        std::string output;
        EXPECT_EQ(VelmarTest::runCurrentTestInFreshProcess(&output), 0) << output;
        return;
    }
    Semaphore gate;
    std::vector<GatedBody> bodies(128);
    std::vector<std::unique_ptr<Thread>> threads;
    for (int i = 0; i < 128; ++i) {
        bodies[i] = GatedBody { &gate, i };
        threads.push_back(std::make_unique<Thread>());
        ASSERT_NE(threads.back()->Begin(RunGated, &bodies[i]), nullptr);
    }

    ThreadRecord* records[128] = {};
    ASSERT_EQ(EnumerateThreadRecords(records, 128), 128);
    int external = 0;
    for (ThreadRecord* record : records) {
        ASSERT_NE(record, nullptr);
        if (std::strcmp(record->mName, "external") == 0) {
            ++external;
            EXPECT_EQ(record->mThreadId, oslayer::GetCurrentThreadId());
            EXPECT_NE(record->mStackBase.load(), 0u);
        }
        record->Release();
    }
    EXPECT_EQ(external, 1);

    gate.Post(128);
    for (int i = 0; i < 128; ++i) {
        int result = -1;
        EXPECT_EQ(threads[i]->WaitForEnd(kTimeoutNone, &result), kStatusEnded);
        EXPECT_EQ(result, i);
    }
    threads.clear();
    // The ended threads dropped their references before their handles were signalled.
    EXPECT_EQ(EnumerateThreadRecords(nullptr, 0), 1);

    Thread again;
    GatedBody body { &gate, 7 };
    gate.Post(1);
    ASSERT_NE(again.Begin(RunGated, &body), nullptr);
    EXPECT_EQ(EnumerateThreadRecords(nullptr, 0), 2);
    EXPECT_EQ(again.WaitForEnd(), kStatusEnded);
}

TEST(ThreadWait, ReportsRunningEndedAndNone)
{
    Thread empty;
    EXPECT_EQ(empty.WaitForEnd(kTimeoutNone), kStatusNone);

    Semaphore gate;
    GatedBody body { &gate, 42 };
    Thread thread;
    ASSERT_NE(thread.Begin(RunGated, &body), nullptr);
    int result = 0;
    EXPECT_EQ(thread.WaitForEnd(kTimeoutImmediate, &result), kStatusRunning);
    EXPECT_EQ(thread.WaitForEnd(ThreadTimeAdd(GetThreadTime(), 20), &result), kStatusRunning);
    gate.Post();
    EXPECT_EQ(thread.WaitForEnd(kTimeoutNone, &result), kStatusEnded);
    EXPECT_EQ(result, 42);
    // The handle is closed by now; asking again must not wait for a handle that never comes.
    result = 0;
    EXPECT_EQ(thread.WaitForEnd(kTimeoutNone, &result), kStatusEnded);
    EXPECT_EQ(result, 42);
}

namespace {

struct Doubler : IRunnable {
    int Run(void* context) override { return 2 * *static_cast<int*>(context); }
};

int AddThousand(IRunnable* runnable, void* context)
{
    return runnable->Run(context) + 1000;
}

int FunctionPlusOne(ThreadFunction function, void* context)
{
    return function(context) + 1;
}

int Identity(void* context)
{
    return *static_cast<int*>(context);
}

} // namespace

TEST(ThreadBegin, RunsFunctionOrRunnableThroughTheWrapper)
{
    int value = 21;
    Doubler doubler;
    struct Case {
        const char* what;
        bool runnable;
        bool wrapped;
        int expected;
    } cases[] = {
        { "runnable", true, false, 42 },
        { "runnable wrapped", true, true, 1042 },
        { "function", false, false, 21 },
        { "function wrapped", false, true, 22 },
    };
    for (const Case& c : cases) {
        Thread thread;
        const ThreadHandle handle = c.runnable
            ? thread.Begin(&doubler, &value, nullptr, c.wrapped ? AddThousand : Thread::GetDefaultRunnableWrapper())
            : thread.Begin(Identity, &value, nullptr, c.wrapped ? FunctionPlusOne : Thread::GetDefaultFunctionWrapper());
        ASSERT_NE(handle, nullptr) << c.what;
        int result = 0;
        EXPECT_EQ(thread.WaitForEnd(kTimeoutNone, &result), kStatusEnded) << c.what;
        EXPECT_EQ(result, c.expected) << c.what;
    }
}

// Name, priority and boost from the parameters reach the record and the system before the
// thread runs.
TEST(ThreadParametersApplied, NamePriorityAndBoost)
{
    const std::string longName(70, 'n');
    ThreadParameters parameters;
    parameters.mName = longName.c_str();
    parameters.mPriority = 20;   // refused; the retries end at THREAD_PRIORITY_TIME_CRITICAL
    parameters.mDisablePriorityBoost = true;
    Semaphore gate;
    GatedBody body { &gate, 0 };
    Thread thread;
    const ThreadHandle handle = thread.Begin(RunGated, &body, &parameters);
    ASSERT_NE(handle, nullptr);

    ThreadRecord* record = FindRecord(handle);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::string(record->mName), longName.substr(0, 63));
    EXPECT_EQ(SystemThreadName(record->mThreadId), longName.substr(0, 15));
    EXPECT_EQ(record->mThreadId, GetThreadIdOfHandle(handle));
    record->Release();
    EXPECT_EQ(oslayer::GetThreadPriority(handle), oslayer::THREAD_PRIORITY_TIME_CRITICAL);
    bool boostDisabled = false;
    EXPECT_TRUE(oslayer::GetThreadPriorityBoost(handle, &boostDisabled));
    EXPECT_TRUE(boostDisabled);

    struct Priority {
        int asked;
        int applied;
    } priorities[] = { { 1, 1 }, { -2, -2 }, { 3, 15 }, { -20, -15 }, { -3, -2 } };
    for (const Priority& p : priorities) {
        EXPECT_TRUE(thread.SetPriority(p.asked)) << p.asked;
        EXPECT_EQ(oslayer::GetThreadPriority(handle), p.applied) << p.asked;
    }
    gate.Post();
    EXPECT_EQ(thread.WaitForEnd(), kStatusEnded);
    EXPECT_FALSE(thread.SetPriority(0));
}

// Without parameters the system's choice stays; default parameters take processors in rotation
// from 1 on; a given processor is taken modulo the processor count.
TEST(ThreadParametersApplied, IdealProcessorsAreStoredInRotation)
{
    if (!VelmarTest::inFreshProcess()) {
        std::string output;
        EXPECT_EQ(VelmarTest::runCurrentTestInFreshProcess(&output), 0) << output;
        return;
    }
    const int processors = GetProcessorCount();
    ASSERT_GE(processors, 1);
    Semaphore gate;
    GatedBody body { &gate, 0 };

    Thread plain;
    ASSERT_NE(plain.Begin(RunGated, &body), nullptr);
    const ThreadParameters defaults;
    Thread rotated[3];
    for (Thread& thread : rotated)
        ASSERT_NE(thread.Begin(RunGated, &body, &defaults), nullptr);
    ThreadParameters fixed;
    fixed.mProcessor = 37;
    Thread placed;
    ASSERT_NE(placed.Begin(RunGated, &body, &fixed), nullptr);

    ThreadRecord* records[128] = {};
    const int count = EnumerateThreadRecords(records, 128);
    std::vector<oslayer::DWORD> ideal;
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(records[i]->mName, "external") != 0)
            ideal.push_back(IdealProcessorOf(records[i]->mHandle.load()));
        records[i]->Release();
    }
    // Records are listed in pool order, which is the order the threads were begun in.
    ASSERT_EQ(ideal.size(), 5u);
    EXPECT_EQ(ideal[0], 0u);
    EXPECT_EQ(ideal[1], static_cast<oslayer::DWORD>(1 % processors));
    EXPECT_EQ(ideal[2], static_cast<oslayer::DWORD>(2 % processors));
    EXPECT_EQ(ideal[3], static_cast<oslayer::DWORD>(3 % processors));
    EXPECT_EQ(ideal[4], static_cast<oslayer::DWORD>(37 % processors));

    gate.Post(5);
    for (Thread* thread : { &plain, &rotated[0], &rotated[1], &rotated[2], &placed })
        EXPECT_EQ(thread->WaitForEnd(), kStatusEnded);
}

namespace {

struct AffinityProbe {
    Semaphore* gate;
    cpu_set_t seen;
};

int ReadOwnAffinity(void* context)
{
    auto* probe = static_cast<AffinityProbe*>(context);
    probe->gate->Wait();
    CPU_ZERO(&probe->seen);
    return sched_getaffinity(0, sizeof probe->seen, &probe->seen);
}

} // namespace

// Processor -2 applies the affinity mask, cut to the processors the process may use.
TEST(ThreadParametersApplied, AffinityMaskRestrictsTheThread)
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int lowest = 0;
    while (lowest < 64 && !CPU_ISSET(lowest, &allowed))
        ++lowest;
    ASSERT_LT(lowest, 64);

    ThreadParameters parameters;
    parameters.mProcessor = ThreadParameters::kProcessorAffinityMask;
    // A processor the process may not use is dropped from the mask.
    parameters.mAffinityMask = (std::uint64_t(1) << lowest) | (std::uint64_t(1) << 63);
    Semaphore gate;
    AffinityProbe probe { &gate, {} };
    Thread thread;
    const ThreadHandle handle = thread.Begin(ReadOwnAffinity, &probe, &parameters);
    ASSERT_NE(handle, nullptr);
    ThreadRecord* record = FindRecord(handle);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->mAffinityMask, parameters.mAffinityMask);
    record->Release();
    gate.Post();
    int result = -1;
    EXPECT_EQ(thread.WaitForEnd(kTimeoutNone, &result), kStatusEnded);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(CPU_COUNT(&probe.seen), 1);
    EXPECT_TRUE(CPU_ISSET(lowest, &probe.seen));
}

// A thread the library did not start gets a real handle of its own, the same on each call; the
// handle table closes it once that thread has ended.
TEST(ThreadHandles, ForeignThreadHandleIsKeptThenSwept)
{
    ThreadHandle first = nullptr;
    ThreadHandle second = nullptr;
    ThreadHandle watcher = nullptr;
    ThreadId id = 0;
    std::thread foreign([&] {
        first = GetCurrentThreadHandle();
        second = GetCurrentThreadHandle();
        id = oslayer::GetCurrentThreadId();
        ASSERT_TRUE(oslayer::DuplicateHandle(first, &watcher));
    });
    foreign.join();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(GetThreadIdOfHandle(first), id);
    EXPECT_EQ(oslayer::WaitForSingleObject(watcher, 0), oslayer::WAIT_OBJECT_0);
    oslayer::CloseHandle(watcher);

    // Every thread the library starts sweeps the table.
    Thread sweeper;
    int zero = 0;
    ASSERT_NE(sweeper.Begin(Identity, &zero), nullptr);
    EXPECT_EQ(sweeper.WaitForEnd(), kStatusEnded);
    oslayer::DWORD code = 0;
    EXPECT_FALSE(oslayer::GetExitCodeThread(first, &code));
    EXPECT_EQ(oslayer::GetLastError(), oslayer::ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetThreadIdOfHandle(first), 0u);
}
