#pragma once
// Counts the heap calls of this program while a counter is alive (the program is linked with the
// allocator's entry points wrapped). One counter at a time, on one thread.

#include <cstddef>

namespace VelmarTest {

struct HeapCalls {
    int mallocs = 0;
    int frees = 0;
    int reallocs = 0;
    size_t lastSize = 0;
};

class HeapCounter {
public:
    HeapCounter();
    ~HeapCounter();
    HeapCounter(const HeapCounter&) = delete;
    HeapCounter& operator=(const HeapCounter&) = delete;
    const HeapCalls& calls() const;
};

} // namespace VelmarTest
