#include "support/io/EntryFindData.h"

#include "support/io/FileTimeSeconds.h"
#include "support/io/GetAllocator.h"
#include "support/io/Path.h"
#include "support/stdc/String.h"

#include <new>

namespace Yarro {
namespace IO {

namespace {

constexpr const char* kRecordName = "YarroIO/YarroFileDirectory/EntryFindData";

EntryFindData* allocateRecord()
{
    void* block = GetAllocator()->allocate(sizeof(EntryFindData), kRecordName, 0);
    if (!block)
        return nullptr;
    auto* record = new (block) EntryFindData();
    record->owned = true;
    return record;
}

void freeRecord(EntryFindData* record)
{
    record->~EntryFindData();
    GetAllocator()->deallocate(record, sizeof(EntryFindData));
}

void copyEntry(EntryFindData& record, const oslayer::FindData& found)
{
    // A link is reported as what it is and never as the directory it may lead to, so that no
    // walk over the listing can leave the tree through it.
    record.isDirectory = (found.attributes & oslayer::FILE_ATTRIBUTE_DIRECTORY) &&
                         !(found.attributes & oslayer::FILE_ATTRIBUTE_REPARSE_POINT);
    StdC::Strlcpy(record.name, found.fileName.c_str(), StdC::kMaxPath);
    if (record.isDirectory)
        Path::EnsureTrailingSeparator(record.name, StdC::kMaxPath);
    record.created = FileTimeToSeconds(found.creationTime);
    record.modified = FileTimeToSeconds(found.lastWriteTime);
    record.size = found.size;
}

} // namespace

EntryFindData* EntryFindFirst(const char16_t* directory, const char16_t* pattern, EntryFindData* record)
{
    if (!directory)
        return nullptr;
    if (!record && !(record = allocateRecord()))
        return nullptr;
    Path::PathString searchPath(directory);
    Path::Join(searchPath, pattern && *pattern ? pattern : u"*");
    oslayer::FindData found;
    record->searchHandle = oslayer::FindFirstFileW(std::u16string(searchPath.data(), searchPath.size()), found);
    if (!record->searchHandle) {
        if (record->owned)
            freeRecord(record);
        return nullptr;
    }
    StdC::Strlcpy(record->directory, directory, StdC::kMaxPath);
    StdC::Strlcpy(record->pattern, pattern ? pattern : u"", StdC::kMaxPath);
    copyEntry(*record, found);
    return record;
}

EntryFindData* EntryFindNext(EntryFindData* record)
{
    if (!record)
        return nullptr;
    oslayer::FindData found;
    if (!oslayer::FindNextFileW(record->searchHandle, found))
        return nullptr;
    copyEntry(*record, found);
    return record;
}

void EntryFindFinish(EntryFindData* record)
{
    if (!record)
        return;
    record->searchHandle.Close();
    if (record->owned)
        freeRecord(record);
}

} // namespace IO
} // namespace Yarro
