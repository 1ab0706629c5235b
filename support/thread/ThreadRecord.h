#pragma once
// What the library knows of one thread. Records come from a pool of 128 (the heap beyond), so
// starting a thread usually allocates nothing, and the crash handler can list the threads.

#include "oslayer/Threads.h"

#include <atomic>
#include <cstdint>

namespace Yarro {
namespace Thread {

struct IRunnable;

using ThreadHandle = oslayer::HTHREAD;
using ThreadId = std::uint32_t;
using ThreadFunction = int (*)(void* context);
// A wrapper runs the thread's function or object in its stead and returns the thread's result.
using FunctionWrapper = int (*)(ThreadFunction function, void* context);
using RunnableWrapper = int (*)(IRunnable* runnable, void* context);

enum ThreadStatus { kStatusNone = 0, kStatusRunning = 1, kStatusEnded = 2 };

struct ThreadRecord {
    static constexpr int kNameCapacity = 64;

    std::atomic<ThreadHandle> mHandle { nullptr };   // null once closed
    ThreadId mThreadId = 0;
    std::atomic<int> mStatus { kStatusNone };
    std::uint64_t mAffinityMask = 0;                 // the last mask applied
    int mReturnValue = 0;
    ThreadFunction mFunction = nullptr;              // the function form ...
    IRunnable* mRunnable = nullptr;                  // ... or the object form
    void* mContext = nullptr;
    ThreadHandle mOwnHandle = nullptr;               // what the thread keeps as its own handle
    FunctionWrapper mFunctionWrapper = nullptr;
    RunnableWrapper mRunnableWrapper = nullptr;
    std::atomic<std::uintptr_t> mStackBase { 0 };
    std::atomic<std::int32_t> mRefCount { 0 };
    char mName[kNameCapacity] = {};

    void AddRef();
    // At zero the handle is closed and the record goes back to the pool (or the heap).
    void Release();
};

} // namespace Thread
} // namespace Yarro
