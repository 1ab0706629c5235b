#pragma once
// A running directory search: EntryFindFirst starts it, EntryFindNext steps it, EntryFindFinish
// ends it.

#include "oslayer/FileSystem.h"
#include "support/stdc/ProcessPath.h"

#include <cstdint>

namespace Yarro {
namespace IO {

struct EntryFindData {
    bool owned = false;                // the library allocated the record and frees it at the end
    char16_t name[StdC::kMaxPath] = {}; // current entry; a directory's name ends with "\"
    bool isDirectory = false;
    std::int64_t created = 0;          // seconds since 1970
    std::int64_t modified = 0;
    std::uint64_t size = 0;
    char16_t directory[StdC::kMaxPath] = {};
    char16_t pattern[StdC::kMaxPath] = {}; // empty for the default ("*")
    oslayer::FindHandle searchHandle;
};

// Starts a search of `directory` for `pattern` ("*" when null) in `record`, or in a record the
// library allocates when `record` is null. Returns the record holding the first entry, or null
// (an allocated record is then freed).
EntryFindData* EntryFindFirst(const char16_t* directory, const char16_t* pattern, EntryFindData* record);

// The record holding the next entry, or null at the end (the search stays open).
EntryFindData* EntryFindNext(EntryFindData* record);

// Closes the search and frees the record when the library allocated it.
void EntryFindFinish(EntryFindData* record);

} // namespace IO
} // namespace Yarro
