#include "support/io/Directory.h"

#include "support/io/EntryFindData.h"
#include "support/io/TextConversion.h"
#include "support/stdc/String.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/FileSystem.h"

#include <algorithm>
#include <string_view>

namespace Yarro {
namespace IO {
namespace Directory {

namespace {

constexpr std::size_t kMaxRemoveEntries = 1048576;
constexpr std::size_t kMaxPrefixLength = 255;

std::u16string systemPath(const char16_t* begin, const char16_t* end) { return std::u16string(begin, end); }

bool isSlash(char16_t c) { return c == u'/' || c == u'\\'; }

// One level, without a trailing separator; an existing directory counts as made.
bool createLevel(const char16_t* begin, const char16_t* end)
{
    if (end != begin && Path::IsSeparator(end[-1]))
        --end;
    const std::u16string level = systemPath(begin, end);
    if (oslayer::CreateDirectoryW(level))
        return true;
    return oslayer::GetLastError() == oslayer::ERROR_ALREADY_EXISTS && Exists(level.c_str());
}

// Step 2 of Create: the position of the first level to test, behind the path's root (drive,
// UNC share, or the first component of a relative path).
const char16_t* firstLevel(const char16_t* begin, const char16_t* end)
{
    const char16_t* first = Path::FindComponentFwd(begin, end);
    if (first == begin || !Path::IsSeparator(first[-1]))
        return end;
    const char16_t* second = Path::FindComponentFwd(first, end);
    if (second == first || !Path::IsSeparator(second[-1]))
        return end;
    return isSlash(second[-1]) ? second - 1 : second;
}

const char16_t* nextSeparator(const char16_t* p, const char16_t* end)
{
    while (p != end && !isSlash(*p))
        ++p;
    return p;
}

void undoCreate(const Path::PathString& path, std::size_t createdLength)
{
    char16_t buffer[StdC::kMaxPath];
    const std::size_t length = std::min(createdLength, StdC::kMaxPath - 1);
    std::copy(path.data(), path.data() + length, buffer);
    buffer[length] = 0;
    RemoveRecursive(buffer, length);
}

} // namespace

bool Exists(const char16_t* path)
{
    if (!path || !*path)
        return false;
    const oslayer::DWORD attributes = oslayer::GetFileAttributesW(path);
    return attributes != oslayer::INVALID_FILE_ATTRIBUTES && (attributes & oslayer::FILE_ATTRIBUTE_DIRECTORY);
}

bool Exists(const char* path)
{
    YarroSTL::string16 wide;
    return path && Utf8ToUtf16String(path, wide) && Exists(wide.c_str());
}

bool Create(const char16_t* path)
{
    // 1. Work on a copy that ends with a separator.
    if (!path || !*path)
        return false;
    Path::PathString text(path);
    if (!isSlash(text.back()))
        text.push_back(u'\\');
    const char16_t* begin = text.data();
    const char16_t* end = begin + text.size();
    // 2. Skip the root.
    const char16_t* position = firstLevel(begin, end);
    // 3. Each prefix, shortest first.
    std::size_t createdLength = 0;
    bool ok = true;
    for (; position != end; position = nextSeparator(position + 1, end)) {
        if (static_cast<std::size_t>(position - begin) >= kMaxPrefixLength) {
            ok = false;
            break;
        }
        if (Exists(systemPath(begin, position).c_str()))
            continue;
        if (!createLevel(begin, position)) {
            ok = false;
            break;
        }
        if (createdLength == 0)
            createdLength = static_cast<std::size_t>(position - begin);
    }
    // 4. Leave the tree as it was.
    if (!ok && createdLength != 0)
        undoCreate(text, createdLength);
    return ok;
}

bool Create(const char* path)
{
    YarroSTL::string16 wide;
    return path && Utf8ToUtf16String(path, wide) && Create(wide.c_str());
}

bool EnsureExists(const char16_t* path)
{
    if (!path || !*path)
        return false;
    return Exists(path) || Create(path);
}

bool Remove(const char16_t* path, bool recursive)
{
    if (!path || !*path)
        return false;
    const std::size_t length = StdC::Strlen(path);
    if (recursive) {
        // A path cut to the buffer would name another directory, maybe one that must stay.
        if (length >= StdC::kMaxPath)
            return false;
        char16_t buffer[StdC::kMaxPath];
        StdC::Strlcpy(buffer, path, StdC::kMaxPath);
        return RemoveRecursive(buffer, length);
    }
    std::u16string single(path, length);
    if (Path::IsSeparator(single.back()))
        single.pop_back();
    return !single.empty() && oslayer::RemoveDirectoryW(single);
}

bool RemoveRecursive(char16_t* path, std::size_t length)
{
    if (!path || length == 0 || length >= StdC::kMaxPath)
        return false;
    path[length] = 0;
    // A link given as the tree goes as a link; the directory it leads to stays.
    std::u16string own(path, length);
    while (own.size() > 1 && isSlash(own.back()))
        own.pop_back();
    const oslayer::DWORD attributes = oslayer::GetFileAttributesW(own);
    if (attributes != oslayer::INVALID_FILE_ATTRIBUTES && (attributes & oslayer::FILE_ATTRIBUTE_REPARSE_POINT))
        return oslayer::RemoveDirectoryW(own) || oslayer::DeleteFileW(own);

    // 1. List the directory.
    EntryList entries;
    ReadEntries(path, entries, nullptr, kReadDirectories | kReadFiles, kMaxRemoveEntries);
    // 2. Remove each entry, going on after a failure.
    bool failed = false;
    std::size_t base = length;
    if (!entries.empty() && !Path::IsSeparator(path[base - 1]) && base < StdC::kMaxPath - 1) {
        path[base++] = u'\\';
        path[base] = 0;
    }
    for (const Entry& entry : entries) {
        if (base + entry.name.size() > StdC::kMaxPath - 1) {
            failed = true;
            continue;
        }
        std::copy(entry.name.begin(), entry.name.end(), path + base);
        const std::size_t entryLength = base + entry.name.size();
        path[entryLength] = 0;
        const bool removed = entry.type == kEntryTypeDirectory
                                 ? RemoveRecursive(path, entryLength)
                                 : oslayer::DeleteFileW(std::u16string(path, entryLength));
        failed = failed || !removed;
    }
    // 3. The directory itself.
    path[length] = 0;
    const bool removedSelf = oslayer::RemoveDirectoryW(std::u16string(path, length));
    // 4.
    return removedSelf && !failed;
}

std::size_t ReadEntries(const char16_t* directory, EntryList& entries, const char16_t* pattern, unsigned flags,
                        std::size_t maxCount, bool /*owned*/)
{
    // 1. The search runs on a record of our own; it is never the library's to free.
    EntryFindData record;
    if (!EntryFindFirst(directory, pattern, &record))
        return 0;
    // 2.
    std::size_t count = 0;
    for (EntryFindData* found = &record; found && count < maxCount; found = EntryFindNext(&record)) {
        const std::u16string_view name(record.name);
        if (name == u".\\" || name == u"..\\")
            continue;
        const bool wanted = record.isDirectory ? (flags & kReadDirectories) : (flags & kReadFiles);
        if (!wanted)
            continue;
        Entry entry;
        entry.type = record.isDirectory ? kEntryTypeDirectory : kEntryTypeFile;
        entry.name = record.name;
        entry.created = record.created;
        entry.modified = record.modified;
        entry.size = record.size;
        entries.push_back(std::move(entry));
        ++count;
    }
    // 3. The dot entries go to the front, "." before "..".
    const struct {
        unsigned flag;
        const char16_t* name;
    } dots[] = {{kReadDotDotEntry, u"..\\"}, {kReadDotEntry, u".\\"}};
    for (const auto& dot : dots) {
        if (!(flags & dot.flag) || count >= maxCount)
            continue;
        Entry entry;
        entry.type = kEntryTypeDirectory;
        entry.name = dot.name;
        entries.push_front(std::move(entry));
        ++count;
    }
    // 4.
    EntryFindFinish(&record);
    return count;
}

} // namespace Directory
} // namespace IO
} // namespace Yarro
