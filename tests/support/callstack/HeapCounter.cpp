#include "HeapCounter.h"

#include <atomic>
#include <cstdlib>

extern "C" {
void* __real_malloc(size_t size);
void __real_free(void* block);
void* __real_realloc(void* block, size_t size);
}

namespace {

std::atomic<bool> g_counting{false};
VelmarTest::HeapCalls g_calls;

} // namespace

extern "C" void* __wrap_malloc(size_t size)
{
    if (g_counting.load(std::memory_order_relaxed)) {
        ++g_calls.mallocs;
        g_calls.lastSize = size;
    }
    return __real_malloc(size);
}

extern "C" void __wrap_free(void* block)
{
    if (block && g_counting.load(std::memory_order_relaxed))
        ++g_calls.frees;
    __real_free(block);
}

extern "C" void* __wrap_realloc(void* block, size_t size)
{
    if (g_counting.load(std::memory_order_relaxed)) {
        ++g_calls.reallocs;
        g_calls.lastSize = size;
    }
    return __real_realloc(block, size);
}

namespace VelmarTest {

HeapCounter::HeapCounter()
{
    g_calls = HeapCalls();
    g_counting = true;
}

HeapCounter::~HeapCounter() { g_counting = false; }

const HeapCalls& HeapCounter::calls() const { return g_calls; }

} // namespace VelmarTest
