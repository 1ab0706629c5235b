#include "support/patch/DebugTraceHandler.h"

#include <mutex>

namespace Yarro {
namespace Patch {

namespace {
std::mutex gTraceLock;
DebugTraceHandler* gTraceHandler = nullptr;
void* gTraceContext = nullptr;
} // namespace

void SetDebugTraceHandler(DebugTraceHandler* handler, void* context)
{
    std::lock_guard<std::mutex> lock(gTraceLock);
    gTraceHandler = handler;
    gTraceContext = context;
}

void ClearDebugTraceHandler(DebugTraceHandler* handler)
{
    std::lock_guard<std::mutex> lock(gTraceLock);
    if (gTraceHandler != handler)
        return;
    gTraceHandler = nullptr;
    gTraceContext = nullptr;
}

void DebugTrace(const char* text)
{
    std::lock_guard<std::mutex> lock(gTraceLock);
    if (gTraceHandler)
        gTraceHandler->HandleDebugTrace(text, gTraceContext);
}

} // namespace Patch
} // namespace Yarro
