#pragma once
// DbgHelp's stack walking and the thread and memory queries it needs: StackWalk, GetThreadContext of
// another thread, VirtualQuery with GetModuleFileNameA for an address, and the calling thread's
// stack bounds (its information block).
//
// A walk is libgcc's unwinder (_Unwind_Backtrace) on the walked thread: it reads the unwind tables,
// so it needs no frame pointers and passes through the signal frame of a fault. Another thread is
// walked inside a capture signal sent to it (tgkill): it records its registers and frames and
// returns at once, so it is held only while it is read. A context whose instruction is on neither
// walk is followed along its frame-pointer chain, read without faulting (process_vm_readv).

#include "oslayer/Exceptions.h"

#include <cstddef>
#include <cstdint>

namespace oslayer {

// Return addresses of the calling thread's stack, outermost last. With `startInstruction` 0 the
// walk starts at the caller of this function; otherwise it starts at the frame whose instruction
// is `startInstruction` (a faulting instruction or a return address) and yields 0 frames when no
// frame of the calling thread has it.
std::size_t WalkCurrentStack(std::uintptr_t startInstruction, void** frames, std::size_t capacity);

// Registers and return addresses of thread `threadId` of this process (the first frame is its
// current instruction). False with ERROR_INVALID_PARAMETER for a thread of another process or one
// that has ended, ERROR_TIMEOUT when it does not answer: at once when it blocks the capture
// signal, else after a bounded wait.
bool CaptureThreadStack(DWORD threadId, CONTEXT& context, void** frames, std::size_t capacity, std::size_t* count);

// Return addresses along the frame-pointer chain from `context` (its instruction first). Stops at
// the first frame that cannot be read or does not lie above the one before.
std::size_t WalkFramePointers(const CONTEXT& context, void** frames, std::size_t capacity);

// The calling thread's stack: `base` its upper end, `limit` its lowest usable address.
bool GetCurrentThreadStackBounds(std::uintptr_t* base, std::uintptr_t* limit);

// VirtualQuery's allocation base of the module that holds `address` (null when none does) and
// GetModuleFileNameA of it: the module's file path, cut to `capacity` - 1 bytes; its length.
const void* GetAllocationBaseOfAddress(const void* address);
std::size_t GetModuleFileNameA(const void* allocationBase, char* buffer, std::size_t capacity);

// The ELF section of its module file that holds `address`: its index in the section headers and
// the address's offset into it. False for an address in no module or no allocated section.
bool GetModuleSectionOfAddress(const void* address, DWORD* section, std::uintptr_t* offset);

// Copies `size` bytes from `address` of this process, or fails (false) without faulting.
bool ReadProcessMemorySafely(const void* address, void* buffer, std::size_t size);

} // namespace oslayer
