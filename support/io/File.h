#pragma once
// Files: tests, sizes, times, moves and deletes.

#include <cstdint>

namespace Yarro {
namespace IO {
namespace File {

enum TimeKind {
    kTimeCreated = 1,
    kTimeModified = 2,
    kTimeLastAccess = 4,
};

constexpr std::uint64_t kSizeUnknown = ~std::uint64_t(0);

// The path names an entry that is not a directory; false for null or empty.
bool Exists(const char* path);
bool Exists(const char16_t* path);

// The size of the first entry a search for `path` finds; kSizeUnknown when none.
std::uint64_t GetSize(const char* path);
std::uint64_t GetSize(const char16_t* path);

// Seconds since 1970; 0 when the entry is missing or for another kind.
std::int64_t GetTime(const char16_t* path, int kind);

// With `overwrite` a file at the destination is replaced; without it one makes the move fail.
// Moves across file systems too. False for an empty source or destination.
bool Move(const char* source, const char* destination, bool overwrite);

// Deletes the file; false for an empty path.
bool Remove(const char* path);

} // namespace File
} // namespace IO
} // namespace Yarro
