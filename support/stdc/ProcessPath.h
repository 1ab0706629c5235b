#pragma once
// The running program's path and folder. Every function leaves an empty text and returns 0 when
// the path or its converted form does not fit.

#include <cstddef>

namespace Yarro {
namespace StdC {

// Fixed path buffers hold this many units with the terminator.
constexpr std::size_t kMaxPath = 260;

std::size_t GetCurrentProcessPath(char16_t* buffer, std::size_t capacity);
std::size_t GetCurrentProcessPath(char* buffer, std::size_t capacity);

// The path cut after its last slash or backslash (the separator stays).
std::size_t GetCurrentProcessDirectory(char16_t* buffer, std::size_t capacity);
std::size_t GetCurrentProcessDirectory(char* buffer, std::size_t capacity);

// Cuts `path` after its last slash or backslash in place and returns the new length; a path
// without a separator becomes empty.
std::size_t CutAfterLastSeparator(char16_t* path);
std::size_t CutAfterLastSeparator(char* path);

} // namespace StdC
} // namespace Yarro
