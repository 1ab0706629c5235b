#pragma once
// The floor of the networking library: memory tags and groups, the library's lifetime and idle
// thread "WexoLib", the millisecond and microsecond ticks, the pseudo-random numbers and the
// result code of the "hres" status queries.

#include <cstdint>

// A four-character code, the first character in the most significant byte ("phtp" 0x70687470).
constexpr std::int32_t WexoLibTag(char a, char b, char c, char d)
{
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 24)
                                     | (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 16)
                                     | (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8)
                                     | static_cast<std::uint32_t>(static_cast<unsigned char>(d)));
}

// The tag of a four-letter selector text, as the status and control calls take it: WexoLibSel("done").
constexpr std::int32_t WexoLibSel(const char (&text)[5])
{
    return WexoLibTag(text[0], text[1], text[2], text[3]);
}

constexpr std::int32_t kWexoLibDefaultGroup = WexoLibTag('d', 'f', 'l', 't');

// The memory-group stack: 16 entries, entry 0 always the default group "dflt" with a null user
// value. A push beyond index 15 and a pop at index 0 are ignored. No lock: modules push and pop
// on the thread that creates them, around the creation calls.
void WexoLibPushMemGroup(std::int32_t groupId, void* groupUser);
void WexoLibPopMemGroup();
// Copies the current entry to each output that is not null.
void WexoLibGetMemGroup(std::int32_t* groupId, void** groupUser);

// Names the global critical section "lib-global", creates the idle lock and starts the idle
// thread, which runs the idle callbacks about every 50 ms. Called once by the socket layer's start.
void WexoLibCreate(std::int32_t threadPriority, std::int32_t reserved, std::int32_t affinityMask);
// Stops the idle thread (also one that has not begun running yet) and waits for it, then destroys
// the idle lock.
void WexoLibDestroy();

using WexoLibIdleCallback = void (*)(void* userData);

// Adds an entry (the same pair twice gives two); ignored for a null callback or a full table.
void WexoLibIdleAdd(WexoLibIdleCallback callback, void* userData);
// Empties the first entry with this pair and returns its index, or the count when there is none.
// The entry is compacted away by the next idle pass.
std::int32_t WexoLibIdleDel(WexoLibIdleCallback callback, void* userData);
// One idle pass; skipped when another pass is running.
void WexoLibIdleUpdate();
// Returns when no idle pass is running: after WexoLibIdleDel, the removed callback no longer runs.
void WexoLibIdleSync();

// Milliseconds, 32 bits, wrapping after about 49.7 days.
std::uint32_t WexoLibTick();
// Microseconds of the performance counter.
std::int64_t WexoLibTickMicro();

// A pseudo-random number below `bound` (0 for a bound of 0, which does not advance the state).
// Never for key material.
std::uint32_t WexoLibRandom(std::uint32_t bound);

// Failure flag in bit 31, bit 29 set, the module in bits 16 to 26 and the code in bits 0 to 15.
std::uint32_t WexoLibResultCode(std::int32_t module, std::int32_t code, std::int32_t failed);

// The idle thread's state: -1 never started, 1 running, 2 stop requested, 0 stopped.
std::int32_t WexoLibIdleThreadState();
