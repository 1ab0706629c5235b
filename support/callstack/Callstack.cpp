#include "support/callstack/Callstack.h"

#include "oslayer/StackWalk.h"
#include "support/thread/Thread.h"

#include <atomic>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace Yarro {
namespace Callstack {
namespace {

const auto kCurrentThreadPseudoHandle = reinterpret_cast<Thread::ThreadHandle>(std::uintptr_t(0x7FFFFFFF));

std::atomic<int> gStartCount {0};

// The frames another thread had when its context was captured: its stack cannot be unwound from
// here, so a walk from that context answers with them.
constexpr std::size_t kCapturedFrames = 64;
constexpr std::size_t kCapturedThreads = 8;
struct CapturedStack {
    std::uintptr_t ip = 0;
    std::uintptr_t sp = 0;
    std::size_t count = 0;
    void* frames[kCapturedFrames];
};
CapturedStack gCaptured[kCapturedThreads];
std::size_t gNextCaptured = 0;
std::mutex gCapturedMutex;

bool CaptureOtherThread(Thread::ThreadId threadId, CallstackContext& context)
{
    oslayer::CONTEXT registers;
    void* frames[kCapturedFrames];
    std::size_t count = 0;
    if (!oslayer::CaptureThreadStack(threadId, registers, frames, kCapturedFrames, &count)) {
        context.mIP = context.mSP = context.mFP = 0;
        return false;
    }
    context.mIP = registers.Rip;
    context.mSP = registers.Rsp;
    context.mFP = registers.Rbp;
    std::lock_guard<std::mutex> lock(gCapturedMutex);
    CapturedStack& slot = gCaptured[gNextCaptured++ % kCapturedThreads];
    slot.ip = registers.Rip;
    slot.sp = registers.Rsp;
    slot.count = count;
    for (std::size_t i = 0; i < count; ++i)
        slot.frames[i] = frames[i];
    return true;
}

std::size_t CapturedFramesOf(const CallstackContext& context, void* addresses[], std::size_t room)
{
    // A crash may come while the table is being written; the walk then does without it.
    std::unique_lock<std::mutex> lock(gCapturedMutex, std::try_to_lock);
    if (!lock.owns_lock())
        return 0;
    for (const CapturedStack& slot : gCaptured) {
        if (slot.count == 0 || slot.ip != context.mIP || slot.sp != context.mSP)
            continue;
        const std::size_t n = slot.count < room ? slot.count : room;
        for (std::size_t i = 0; i < n; ++i)
            addresses[i] = slot.frames[i];
        return n;
    }
    return 0;
}

Thread::ThreadId CurrentSystemThreadId() { return static_cast<Thread::ThreadId>(::syscall(SYS_gettid)); }

// The caller's registers as they are when this returns to it: its return point, its stack pointer
// after the return, its frame pointer (saved at the bottom of our frame).
#define VELMAR_CALLER_REGISTERS(context)                                                                     \
    do {                                                                                                     \
        auto* frame_ = static_cast<std::uintptr_t*>(__builtin_frame_address(0));                             \
        (context).mIP = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));                       \
        (context).mSP = reinterpret_cast<std::uintptr_t>(frame_ + 2);                                        \
        (context).mFP = frame_[0];                                                                           \
    } while (false)

} // namespace

void InitCallstack()
{
    if (gStartCount.fetch_add(1) == 0) {
        void* warm[4];
        GetCallstack(warm, 4, nullptr);
        std::uintptr_t base = 0;
        oslayer::GetCurrentThreadStackBounds(&base, nullptr);
    }
}

void ShutdownCallstack()
{
    if (gStartCount.load() > 0)
        gStartCount.fetch_sub(1);
}

__attribute__((noinline)) std::size_t GetCallstack(void* addresses[], std::size_t capacity,
                                                   const CallstackContext* context)
{
    if (!addresses || capacity == 0)
        return 0;
    const std::size_t room = capacity - 1;
    std::size_t count = 0;
    if (!context) {
        count = oslayer::WalkCurrentStack(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)), addresses,
                                          room);
    } else if (context->mIP != 0) {
        count = oslayer::WalkCurrentStack(context->mIP, addresses, room);
        if (count == 0)
            count = CapturedFramesOf(*context, addresses, room);
        if (count == 0) {
            oslayer::CONTEXT registers;
            registers.Rip = context->mIP;
            registers.Rsp = context->mSP;
            registers.Rbp = context->mFP;
            count = oslayer::WalkFramePointers(registers, addresses, room);
        }
    }
    addresses[count] = nullptr;
    return count;
}

__attribute__((noinline)) bool GetCallstackContext(CallstackContext& context, Thread::ThreadHandle thread)
{
    const bool current = thread == nullptr || thread == kCurrentThreadPseudoHandle
                         || Thread::GetThreadIdOfHandle(thread) == CurrentSystemThreadId();
    bool ok = true;
    if (current) {
        VELMAR_CALLER_REGISTERS(context);
        std::uintptr_t base = 0;
        std::uintptr_t limit = 0;
        oslayer::GetCurrentThreadStackBounds(&base, &limit);
        context.mStackBase = base;
        context.mStackLimit = limit;
    } else {
        ok = CaptureOtherThread(Thread::GetThreadIdOfHandle(thread), context);
        context.mStackBase = context.mStackLimit = 0;
    }
    context.mSavedStackPointer = context.mSP;
    return ok;
}

__attribute__((noinline)) bool GetCallstackContext(CallstackContext& context, Thread::ThreadId systemThreadId)
{
    if (systemThreadId == CurrentSystemThreadId()) {
        VELMAR_CALLER_REGISTERS(context);
        return true;
    }
    return CaptureOtherThread(systemThreadId, context);
}

void GetCallstackContext(CallstackContext& context, const oslayer::CONTEXT& threadContext)
{
    context.mIP = threadContext.Rip;
    context.mSP = threadContext.Rsp;
    context.mFP = threadContext.Rbp;
}

std::size_t GetModuleFromAddress(const void* address, char* buffer, std::size_t capacity)
{
    if (!buffer || capacity == 0)
        return 0;
    buffer[0] = '\0';
    const void* base = oslayer::GetAllocationBaseOfAddress(address);
    return base ? oslayer::GetModuleFileNameA(base, buffer, capacity) : 0;
}

void* GetStackBase()
{
    std::uintptr_t base = 0;
    oslayer::GetCurrentThreadStackBounds(&base, nullptr);
    return reinterpret_cast<void*>(base);
}

void* GetStackLimit()
{
    std::uintptr_t limit = 0;
    oslayer::GetCurrentThreadStackBounds(nullptr, &limit);
    return reinterpret_cast<void*>(limit);
}

#undef VELMAR_CALLER_REGISTERS

} // namespace Callstack
} // namespace Yarro
