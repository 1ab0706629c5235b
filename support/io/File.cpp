#include "support/io/File.h"

#include "support/io/FileTimeSeconds.h"
#include "support/io/TextConversion.h"

#include "oslayer/FileSystem.h"

namespace Yarro {
namespace IO {
namespace File {

namespace {

bool toSystemPath(const char* path, std::u16string& out)
{
    YarroSTL::string16 wide;
    if (!path || !*path || !Utf8ToUtf16String(path, wide))
        return false;
    out.assign(wide.data(), wide.size());
    return true;
}

} // namespace

bool Exists(const char16_t* path)
{
    if (!path || !*path)
        return false;
    const oslayer::DWORD attributes = oslayer::GetFileAttributesW(path);
    return attributes != oslayer::INVALID_FILE_ATTRIBUTES && !(attributes & oslayer::FILE_ATTRIBUTE_DIRECTORY);
}

bool Exists(const char* path)
{
    std::u16string wide;
    return toSystemPath(path, wide) && Exists(wide.c_str());
}

std::uint64_t GetSize(const char16_t* path)
{
    if (!path || !*path)
        return kSizeUnknown;
    oslayer::FindData found;
    if (!oslayer::FindFirstFileW(path, found))
        return kSizeUnknown;
    return found.size;
}

std::uint64_t GetSize(const char* path)
{
    std::u16string wide;
    return toSystemPath(path, wide) ? GetSize(wide.c_str()) : kSizeUnknown;
}

std::int64_t GetTime(const char16_t* path, int kind)
{
    oslayer::FindData data;
    if (!path || !*path || !oslayer::GetFileAttributesExW(path, data))
        return 0;
    switch (kind) {
    case kTimeCreated: return FileTimeToSeconds(data.creationTime);
    case kTimeModified: return FileTimeToSeconds(data.lastWriteTime);
    case kTimeLastAccess: return FileTimeToSeconds(data.lastAccessTime);
    default: return 0;
    }
}

bool Move(const char* source, const char* destination, bool overwrite)
{
    std::u16string from, to;
    if (!toSystemPath(source, from) || !toSystemPath(destination, to))
        return false;
    if (!overwrite && Exists(to.c_str()))
        return false;
    return oslayer::MoveFileExW(from, to, oslayer::MOVEFILE_REPLACE_EXISTING | oslayer::MOVEFILE_COPY_ALLOWED);
}

bool Remove(const char* path)
{
    std::u16string wide;
    return toSystemPath(path, wide) && oslayer::DeleteFileW(wide);
}

} // namespace File
} // namespace IO
} // namespace Yarro
