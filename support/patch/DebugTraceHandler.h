#pragma once
// Where the patch library's debug traces go: one handler for the process, the last one set.

namespace Yarro {
namespace Patch {

class DebugTraceHandler {
public:
    virtual ~DebugTraceHandler() = default;
    virtual void HandleDebugTrace(const char* text, void* context) = 0;
};

// Null stops the traces.
void SetDebugTraceHandler(DebugTraceHandler* handler, void* context);
// Stops the traces when `handler` is the one set: a handler going away never leaves itself behind,
// and never takes a newer handler with it.
void ClearDebugTraceHandler(DebugTraceHandler* handler);
// Hands `text` to the handler, when one is set.
void DebugTrace(const char* text);

} // namespace Patch
} // namespace Yarro
