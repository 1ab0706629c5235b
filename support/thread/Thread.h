#pragma once
// A handle on a thread of the library. Threads start suspended, receive their name, priority,
// processor and affinity, and only then run. One owner uses a Thread object; the thread itself
// keeps running when the object goes away.

#include "support/thread/IRunnable.h"
#include "support/thread/ThreadParameters.h"
#include "support/thread/ThreadRecord.h"
#include "support/thread/ThreadTime.h"

namespace Yarro {
namespace Thread {

class Thread {
public:
    Thread() = default;
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts function(context), or runnable->Run(context), through `wrapper` when one is given.
    // The thread's handle, or null when no thread could be started (the object is then empty).
    ThreadHandle Begin(ThreadFunction function, void* context, const ThreadParameters* parameters = nullptr,
                       FunctionWrapper wrapper = nullptr);
    ThreadHandle Begin(IRunnable* runnable, void* context, const ThreadParameters* parameters = nullptr,
                       RunnableWrapper wrapper = nullptr);

    // kStatusNone without a thread, kStatusRunning when it still runs at the deadline, kStatusEnded
    // once it has ended (its handle is closed then and `returnValue` set when given).
    int WaitForEnd(ThreadTime timeout = kTimeoutNone, int* returnValue = nullptr);

    // Keeps up to 63 characters in the record and names the system thread.
    void SetName(const char* name);
    // True when some priority could be set: a refused one is retried with the next higher ones.
    bool SetPriority(int priority);
    // The ideal processor: negative means no preference; taken modulo the processor count.
    void SetProcessor(int processor);
    // Stores the mask and restricts the thread to those of the process's processors.
    void SetAffinityMask(std::uint64_t mask);

    static FunctionWrapper GetDefaultFunctionWrapper();
    static RunnableWrapper GetDefaultRunnableWrapper();

private:
    friend class ThreadPool;

    struct Body {
        ThreadFunction function;
        IRunnable* runnable;
        FunctionWrapper functionWrapper;
        RunnableWrapper runnableWrapper;
    };

    ThreadHandle BeginRecord(const Body& body, void* context, const ThreadParameters* parameters);
    void DropRecord();

    ThreadRecord* mRecord = nullptr;
};

// A real handle of the calling thread (the library keeps it; do not close it).
ThreadHandle GetCurrentThreadHandle();
// The system id of the handle's thread, or 0.
ThreadId GetThreadIdOfHandle(ThreadHandle handle);
// The number of pool records in use; fills `records` with up to `capacity` (at most 128) of them,
// each with a reference the caller drops with ThreadRecord::Release. A record that was being
// freed at that moment leaves its entry null.
int EnumerateThreadRecords(ThreadRecord** records, int capacity);
// Writes the id in decimal into `buffer` (12 characters suffice) and returns `buffer`.
char* ThreadIdToString(char* buffer, ThreadId id);
// The number of processors, read once.
int GetProcessorCount();

} // namespace Thread
} // namespace Yarro
