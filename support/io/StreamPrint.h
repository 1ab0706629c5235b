#pragma once
// Formatted writes to streams: the text is printed into a growable string through the writer
// callbacks below, then written to the stream in one piece.

#include "support/allocator/YarroSTL.h"
#include "support/io/IStream.h"
#include "support/stdc/Print.h"

#include <cstdint>

namespace Yarro {
namespace IO {

// Append `count` units to the string* `context`; return `count`. The begin and end calls carry
// no text and append nothing.
std::intptr_t StringWriter8(const char* data, std::size_t count, void* context, StdC::WritePhase phase);
std::intptr_t StringWriter16(const char16_t* data, std::size_t count, void* context, StdC::WritePhase phase);

// The number of units written, or -1 when the stream refused them.
int WriteFormatted(IStream* stream, const char* format, ...);
int WriteFormatted(IStream* stream, const char16_t* format, ...);

} // namespace IO
} // namespace Yarro
