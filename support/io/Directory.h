#pragma once
// Directories: tests, creation of whole paths, removal of whole trees, listing.

#include "support/io/Path.h"

#include <cstdint>

namespace Yarro {
namespace IO {
namespace Directory {

enum EntryType {
    kEntryTypeDirectory = 1,
    kEntryTypeFile = 2,
};

// ReadEntries flags.
enum ReadFlags : unsigned {
    kReadDirectories = 1,
    kReadFiles = 2,
    kReadDotEntry = 4,    // add ".\" at the front
    kReadDotDotEntry = 8, // add "..\" at the front
};

struct Entry {
    EntryType type = kEntryTypeFile;
    Path::PathString name; // a directory's name ends with "\"
    std::int64_t created = 0;  // seconds since 1970
    std::int64_t modified = 0;
    std::uint64_t size = 0;
};

using EntryList = YarroSTL::list<Entry>;

// The path names a directory (a link to one counts); false for null or empty.
bool Exists(const char* path);
bool Exists(const char16_t* path);

// Creates the directory and every missing parent. A drive, a UNC share or the first component
// of a relative path is never created. A prefix of 255 units or more fails the call. A failed call
// removes again what it created, so it leaves the tree as it was.
bool Create(const char* path);
bool Create(const char16_t* path);

// False for null or empty; true when it exists; else Create.
bool EnsureExists(const char16_t* path);

// Removes the directory, with everything in it when `recursive` is set.
bool Remove(const char16_t* path, bool recursive);

// Removes the tree whose path fills the first `length` units of `path` (a buffer of 260 units;
// entry names are written behind the path while it runs). A link is removed as a link and never
// entered. Goes on after an entry it cannot remove and then reports false.
bool RemoveRecursive(char16_t* path, std::size_t length);

// Adds the entries of `directory` matching `pattern` ("*" when null) to `entries` as `flags`
// choose, at most `maxCount` of them; returns how many were added. Links are listed as files.
// `owned` is accepted for callers of the original interface and has no effect.
std::size_t ReadEntries(const char16_t* directory, EntryList& entries, const char16_t* pattern,
                        unsigned flags, std::size_t maxCount, bool owned = false);

} // namespace Directory
} // namespace IO
} // namespace Yarro
