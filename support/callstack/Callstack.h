#pragma once
// Call-stack capture: a thread's return addresses, the registers a walk starts from (the calling
// thread, another thread of the process, or a saved thread context), the module that holds an
// address, and the calling thread's stack bounds. Symbols for the addresses come from AddressRep.h.
//
// The walker is the stand-in layer's (StackWalk.h); it is always present, so a walk never comes
// back empty for want of it. Nothing here takes a lock on the crash path.

#include "oslayer/Exceptions.h"
#include "support/thread/ThreadRecord.h"

#include <cstddef>
#include <cstdint>

namespace Yarro {
namespace Callstack {

// Where a walk starts. The first three are filled only by the capture from a thread handle.
struct CallstackContext {
    std::uintptr_t mStackBase = 0;         // upper end of the thread's stack
    std::uintptr_t mStackLimit = 0;        // its lowest usable address
    std::uintptr_t mSavedStackPointer = 0; // the stack pointer
    std::uintptr_t mIP = 0;                // where the walk starts
    std::uintptr_t mSP = 0;
    std::uintptr_t mFP = 0;
};

// Counted starts and stops; the first start warms the walker up, so that a walk at crash time
// does not load or register anything.
void InitCallstack();
void ShutdownCallstack();

// Fills `addresses` with at most capacity - 1 return addresses followed by a 0 and returns their
// count. Without a context the walk starts at the caller; with one, at the frame of its
// instruction pointer.
std::size_t GetCallstack(void* addresses[], std::size_t capacity, const CallstackContext* context);

// The registers of the thread `thread` (null or the pseudo handle 0x7FFFFFFF: the calling thread).
// For the calling thread the walk starts at the caller of this function and the stack bounds are
// filled; another thread is read while it is held by the capture. False, with zero pointers, when
// the thread cannot be read.
bool GetCallstackContext(CallstackContext& context, Thread::ThreadHandle thread);
// The same by system thread id; the first three fields are left as they were.
bool GetCallstackContext(CallstackContext& context, Thread::ThreadId systemThreadId);
// The instruction, stack and frame pointers of a saved thread context.
void GetCallstackContext(CallstackContext& context, const oslayer::CONTEXT& threadContext);

// The file name of the module that holds `address`, cut to capacity - 1 bytes; its length. An
// address in no module gives an empty buffer and 0.
std::size_t GetModuleFromAddress(const void* address, char* buffer, std::size_t capacity);

// The calling thread's stack: upper end and lowest usable address.
void* GetStackBase();
void* GetStackLimit();

} // namespace Callstack
} // namespace Yarro
