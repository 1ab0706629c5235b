#pragma once
// IsDebuggerPresent and OutputDebugStringA (defined with the child-process calls).

namespace oslayer {

// Whether a tracer is attached to this process (TracerPid in /proc/self/status).
bool IsDebuggerPresent();

// The text goes to standard error, which is where a debugger attached here reads the program.
void OutputDebugStringA(const char* text);

} // namespace oslayer
