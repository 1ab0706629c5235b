// Call-stack capture against the system's own view: a noinline f -> g -> h chain is walked and
// each address is named by addr2line from the program's debug information.

#include "support/callstack/AddressRep.h"
#include "support/callstack/Callstack.h"
#include "support/thread/Thread.h"
#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Yarro::Callstack;
namespace Thread = Yarro::Thread;

namespace {

// The functions addr2line names for `addresses` (return addresses: the call before each is named).
std::vector<std::string> FunctionNames(const std::vector<void*>& addresses)
{
    // The program's load bias (0 when it is not position-independent).
    const void* self = reinterpret_cast<void*>(&FunctionNames);
    EXPECT_NE(VelmarTest::fileAddressOf(self), 0u);
    const std::uintptr_t bias = reinterpret_cast<std::uintptr_t>(self) - VelmarTest::fileAddressOf(self);
    std::string command = "addr2line -f -e /proc/" + std::to_string(::getpid()) + "/exe";
    for (void* address : addresses) {
        char hex[32];
        std::snprintf(hex, sizeof hex, " %#lx",
                      static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(address) - bias - 1));
        command += hex;
    }
    std::vector<std::string> names;
    FILE* pipe = ::popen(command.c_str(), "r");
    char line[4096];
    for (bool nameLine = true; pipe && std::fgets(line, sizeof line, pipe); nameLine = !nameLine) {
        if (nameLine) {
            std::string name(line);
            name.erase(name.find_last_not_of('\n') + 1);
            names.push_back(name);
        }
    }
    if (pipe)
        ::pclose(pipe);
    return names;
}

struct Walk {
    std::vector<void*> addresses;
    std::size_t count = 0;
    CallstackContext context;
};

extern "C" __attribute__((noinline)) void velmar_walk_h(Walk* walk, bool fromContext)
{
    walk->addresses.assign(24, reinterpret_cast<void*>(1));
    if (fromContext) {
        EXPECT_TRUE(GetCallstackContext(walk->context, static_cast<Thread::ThreadHandle>(nullptr)));
        walk->count = GetCallstack(walk->addresses.data(), 24, &walk->context);
    } else {
        walk->count = GetCallstack(walk->addresses.data(), 24, nullptr);
    }
    __asm__ volatile("" ::: "memory");
}

extern "C" __attribute__((noinline)) void velmar_walk_g(Walk* walk, bool fromContext)
{
    velmar_walk_h(walk, fromContext);
    __asm__ volatile("" ::: "memory");
}

extern "C" __attribute__((noinline)) void velmar_walk_f(Walk* walk, bool fromContext)
{
    velmar_walk_g(walk, fromContext);
    __asm__ volatile("" ::: "memory");
}

TEST(CallstackCapture, WalkStartsAtTheCallerOrAtTheContextAndMatchesAddr2line)
{
    InitCallstack();
    for (bool fromContext : {false, true}) {
        SCOPED_TRACE(fromContext ? "from the calling thread's context" : "without a context");
        Walk walk;
        velmar_walk_f(&walk, fromContext);
        ASSERT_GE(walk.count, 4u);
        ASSERT_LE(walk.count, 23u);
        EXPECT_EQ(walk.addresses[walk.count], nullptr);
        if (fromContext)
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(walk.addresses[0]), walk.context.mIP);
        const std::vector<std::string> names
            = FunctionNames({walk.addresses[0], walk.addresses[1], walk.addresses[2]});
        EXPECT_EQ(names, (std::vector<std::string> {"velmar_walk_h", "velmar_walk_g", "velmar_walk_f"}));
    }
    ShutdownCallstack();
}

// This program is position-independent (the symbol tests' program is not): the reader that
// discovery finds for it takes the load bias off and names the walked frames as addr2line does.
TEST(CallstackCapture, TheProgramsReaderNamesTheWalkedFrames)
{
    InitCallstack();
    Walk walk;
    velmar_walk_f(&walk, false);
    ASSERT_GE(walk.count, 4u);
    AddressRepCache cache;
    const char* expected[] = {"velmar_walk_h", "velmar_walk_g", "velmar_walk_f"};
    for (std::size_t i = 0; i < 3; ++i) {
        const char* texts[kARTCount] = {};
        int values[kARTCount] = {};
        const auto address = reinterpret_cast<std::uint64_t>(walk.addresses[i]) - 1;
        ASSERT_EQ(cache.GetAddressRep(kARTFlagFunction | kARTFlagFileLine, address, texts, values, true),
                  kARTFlagFunction | kARTFlagFileLine);
        EXPECT_STREQ(texts[kARTFunction], expected[i]);
        EXPECT_NE(std::string(texts[kARTFileLine]).find("CallstackCaptureTest.cpp"), std::string::npos)
            << texts[kARTFileLine];
    }
    ShutdownCallstack();
}

TEST(CallstackCapture, CapacityHoldsTheTerminatingZero)
{
    for (std::size_t capacity : {std::size_t(1), std::size_t(2), std::size_t(3)}) {
        std::vector<void*> addresses(capacity + 1, reinterpret_cast<void*>(1));
        const std::size_t count = GetCallstack(addresses.data(), capacity, nullptr);
        EXPECT_EQ(count, capacity - 1);
        EXPECT_EQ(addresses[count], nullptr);
        EXPECT_EQ(addresses[capacity], reinterpret_cast<void*>(1)) << "wrote past the capacity";
    }
}

struct Parked {
    int fds[2] = {-1, -1};
    std::atomic<Thread::ThreadId> id {0};
};

extern "C" __attribute__((noinline)) void velmar_parked_reader(Parked* parked)
{
    parked->id = static_cast<Thread::ThreadId>(::syscall(SYS_gettid));
    char byte = 0;
    // Blocks until the test has walked this thread.
    (void)!::read(parked->fds[0], &byte, 1);
    __asm__ volatile("" ::: "memory");
}

TEST(CallstackCapture, AnotherThreadIsWalkedFromItsCapturedContext)
{
    Parked parked;
    ASSERT_EQ(::pipe(parked.fds), 0);
    std::thread reader(velmar_parked_reader, &parked);
    while (parked.id == 0)
        std::this_thread::yield();
    // The read may not have started yet: capture until the walk shows the reader parked in it.
    std::vector<std::string> names;
    CallstackContext context;
    std::vector<void*> addresses(24);
    std::size_t count = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        context.mStackBase = 0x1234;
        ASSERT_TRUE(GetCallstackContext(context, parked.id.load()));
        EXPECT_EQ(context.mStackBase, 0x1234u) << "the id form leaves the stack bounds alone";
        count = GetCallstack(addresses.data(), 24, &context);
        ASSERT_GE(count, 1u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(addresses[0]), context.mIP);
        names = FunctionNames(std::vector<void*>(addresses.begin() + 1, addresses.begin() + count));
        if (std::find(names.begin(), names.end(), "velmar_parked_reader") != names.end())
            break;
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "velmar_parked_reader"), names.end());
    ASSERT_EQ(::write(parked.fds[1], "x", 1), 1);
    reader.join();
    ::close(parked.fds[0]);
    ::close(parked.fds[1]);

    // A thread that does not exist cannot be read.
    CallstackContext none;
    none.mIP = none.mSP = none.mFP = 7;
    EXPECT_FALSE(GetCallstackContext(none, Thread::ThreadId(0x7FFFFFF0)));
    EXPECT_EQ(none.mIP, 0u);
    EXPECT_EQ(none.mSP, 0u);
    EXPECT_EQ(none.mFP, 0u);
}

extern "C" __attribute__((noinline)) void velmar_parked_deaf_reader(Parked* parked)
{
    // As graphics drivers start their threads: every signal blocked.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    velmar_parked_reader(parked);
}

// A thread that blocks the capture signal can never answer: it is refused at once, not after the
// wait for an answer, so that a report of a process with many such threads is not held up.
TEST(CallstackCapture, AThreadThatBlocksEverySignalIsRefusedAtOnce)
{
    Parked parked;
    ASSERT_EQ(::pipe(parked.fds), 0);
    std::thread reader(velmar_parked_deaf_reader, &parked);
    while (parked.id == 0)
        std::this_thread::yield();
    CallstackContext context;
    context.mIP = 7;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(GetCallstackContext(context, parked.id.load()));
    // The wait for an answer is two seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(context.mIP, 0u);
    ASSERT_EQ(::write(parked.fds[1], "x", 1), 1);
    reader.join();
    ::close(parked.fds[0]);
    ::close(parked.fds[1]);
}

TEST(CallstackCapture, ModulesAndStackBounds)
{
    char path[4096];
    char self[4096];
    const ssize_t selfLength = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(selfLength, 0);
    self[selfLength] = '\0';
    EXPECT_EQ(GetModuleFromAddress(reinterpret_cast<void*>(&velmar_walk_f), path, sizeof path),
              static_cast<std::size_t>(selfLength));
    EXPECT_STREQ(path, self);
    EXPECT_GT(GetModuleFromAddress(reinterpret_cast<void*>(&::getpid), path, sizeof path), 0u);
    EXPECT_NE(std::string(path).find("libc.so"), std::string::npos) << path;
    // Cut to the capacity.
    EXPECT_EQ(GetModuleFromAddress(reinterpret_cast<void*>(&velmar_walk_f), path, 5), 4u);
    EXPECT_EQ(std::string(path), std::string(self, 4));
    // Heap memory is in no module.
    std::vector<char> heap(64);
    EXPECT_EQ(GetModuleFromAddress(heap.data(), path, sizeof path), 0u);
    EXPECT_STREQ(path, "");

    int local = 0;
    const auto here = reinterpret_cast<std::uintptr_t>(&local);
    EXPECT_LT(reinterpret_cast<std::uintptr_t>(GetStackLimit()), here);
    EXPECT_GT(reinterpret_cast<std::uintptr_t>(GetStackBase()), here);

    oslayer::CONTEXT saved;
    saved.Rip = 1;
    saved.Rsp = 2;
    saved.Rbp = 3;
    CallstackContext copied;
    GetCallstackContext(copied, saved);
    EXPECT_EQ(copied.mIP, 1u);
    EXPECT_EQ(copied.mSP, 2u);
    EXPECT_EQ(copied.mFP, 3u);
}

} // namespace
