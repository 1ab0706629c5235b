#include "support/io/FileStream.h"

#include "support/io/TextConversion.h"
#include "support/stdc/String.h"
#include "support/stdc/TextEncoding.h"

#include "oslayer/ErrorMapping.h"

#include <algorithm>

namespace Yarro {
namespace IO {

namespace {

constexpr std::uint64_t kMaxTransfer = 0xFFFFFFFFu; // one system call moves at most this much

std::u16string systemPath(const char16_t* path) { return std::u16string(path); }

} // namespace

FileStream::FileStream() = default;

FileStream::FileStream(const char* path8) { SetPath(path8); }

FileStream::FileStream(const char16_t* path16) { SetPath(path16); }

FileStream::~FileStream() { Close(); }

int FileStream::AddRef() { return ++mnRefCount; }

int FileStream::Release()
{
    if (mnRefCount > 1)
        return --mnRefCount;
    delete this;
    return 0;
}

void FileStream::failWith(std::uint32_t error) { mnState = static_cast<int>(error); }

bool FileStream::Close()
{
    if (!mhFile.valid())
        return true;
    mhFile.Close();
    mnAccessFlags = 0;
    mnCD = 0;
    mnSharing = 0;
    mnUsageHints = 0;
    mnState = kStateNotOpen;
    mnSize = kSizeTypeError;
    return true;
}

bool FileStream::Open(int accessFlags, int creationDisposition, int sharing, int usageHints)
{
    if (mhFile.valid())
        return true;
    if (accessFlags == 0)
        return false;
    const bool writes = accessFlags & kAccessFlagWrite;
    int cd = creationDisposition;
    if (cd == kCDDefault)
        cd = writes ? kCDOpenAlways : kCDOpenExisting;
    else if (cd < kCDCreateNew || cd > kCDTruncateExisting)
        cd = kCDOpenExisting;
    const oslayer::DWORD access = ((accessFlags & kAccessFlagRead) ? oslayer::GENERIC_READ : 0) |
                                  (writes ? oslayer::GENERIC_WRITE : 0);
    oslayer::DWORD share = 0;
    if (sharing & kShareRead)
        share |= oslayer::FILE_SHARE_READ;
    if (sharing & kShareWrite)
        share |= oslayer::FILE_SHARE_READ | oslayer::FILE_SHARE_WRITE;
    oslayer::DWORD hints = 0;
    if (usageHints & kUsageHintSequential)
        hints = oslayer::FILE_FLAG_SEQUENTIAL_SCAN;
    else if (usageHints & kUsageHintRandom)
        hints = oslayer::FILE_FLAG_RANDOM_ACCESS;
    mhFile = oslayer::CreateFileW(systemPath(mPath16), access, share, static_cast<oslayer::DWORD>(cd), hints);
    if (!mhFile.valid()) {
        failWith(oslayer::GetLastError());
        return false;
    }
    mnAccessFlags = accessFlags & kAccessFlagReadWrite;
    mnCD = cd;
    mnSharing = sharing;
    mnUsageHints = usageHints;
    mnState = kStateSuccess;
    mnSize = kSizeTypeError;
    return true;
}

std::uint64_t FileStream::GetSize()
{
    if (!mhFile.valid())
        return kSizeTypeError;
    if (mnSize != kSizeTypeError)
        return mnSize;
    std::int64_t size = 0;
    if (!oslayer::GetFileSizeEx(mhFile, &size)) {
        failWith(oslayer::GetLastError());
        return kSizeTypeError;
    }
    const bool othersMayChangeIt = (mnAccessFlags & kAccessFlagWrite) || (mnSharing & (kShareWrite | kShareDelete));
    if (!othersMayChangeIt)
        mnSize = static_cast<std::uint64_t>(size);
    return static_cast<std::uint64_t>(size);
}

bool FileStream::SetSize(std::uint64_t size)
{
    if (!mhFile.valid())
        return false;
    std::int64_t saved = 0;
    bool ok = oslayer::SetFilePointerEx(mhFile, 0, &saved, oslayer::FILE_CURRENT) &&
              oslayer::SetFilePointerEx(mhFile, static_cast<std::int64_t>(size), nullptr, oslayer::FILE_BEGIN) &&
              oslayer::SetEndOfFile(mhFile);
    if (!ok)
        failWith(oslayer::GetLastError());
    if (!oslayer::SetFilePointerEx(mhFile, saved, nullptr, oslayer::FILE_BEGIN) && ok) {
        failWith(oslayer::GetLastError());
        ok = false;
    }
    mnSize = kSizeTypeError;
    return ok;
}

std::int64_t FileStream::GetPosition(PositionType type)
{
    if (!mhFile.valid())
        return -1;
    std::int64_t position = 0;
    if (!oslayer::SetFilePointerEx(mhFile, 0, &position, oslayer::FILE_CURRENT)) {
        failWith(oslayer::GetLastError());
        return -1;
    }
    if (type == kPositionTypeCurrent)
        return 0;
    if (type == kPositionTypeEnd) {
        const std::uint64_t size = GetSize();
        return size == kSizeTypeError ? -1 : position - static_cast<std::int64_t>(size);
    }
    return position;
}

bool FileStream::SetPosition(std::int64_t offset, PositionType type)
{
    if (!mhFile.valid())
        return false;
    if (!oslayer::SetFilePointerEx(mhFile, offset, nullptr, static_cast<oslayer::DWORD>(type))) {
        failWith(oslayer::GetLastError());
        return false;
    }
    return true;
}

std::uint64_t FileStream::GetAvailable()
{
    const std::int64_t position = GetPosition(kPositionTypeBegin);
    const std::uint64_t size = GetSize();
    if (position < 0 || size == kSizeTypeError)
        return kSizeTypeError;
    return size > static_cast<std::uint64_t>(position) ? size - static_cast<std::uint64_t>(position) : 0;
}

std::uint64_t FileStream::Read(void* buffer, std::uint64_t size)
{
    if (!mhFile.valid())
        return kSizeTypeError;
    // A count beyond one system call reads what one call can rather than a cut-off count that
    // might be 0 and look like the end of the file.
    oslayer::DWORD read = 0;
    if (!oslayer::ReadFile(mhFile, buffer, static_cast<oslayer::DWORD>(std::min(size, kMaxTransfer)), &read)) {
        failWith(oslayer::GetLastError());
        return kSizeTypeError;
    }
    return read;
}

bool FileStream::Write(const void* buffer, std::uint64_t size)
{
    if (!mhFile.valid())
        return false;
    // Success means every byte reached the file; a short write is a failure.
    const auto* bytes = static_cast<const char*>(buffer);
    while (size > 0) {
        const auto chunk = static_cast<oslayer::DWORD>(std::min(size, kMaxTransfer));
        oslayer::DWORD written = 0;
        if (!oslayer::WriteFile(mhFile, bytes, chunk, &written) || written != chunk) {
            const oslayer::DWORD error = oslayer::GetLastError();
            failWith(error != oslayer::ERROR_SUCCESS ? error : oslayer::ERROR_WRITE_FAULT);
            return false;
        }
        bytes += chunk;
        size -= chunk;
    }
    return true;
}

bool FileStream::Flush()
{
    if (!mhFile.valid())
        return false;
    if (!oslayer::FlushFileBuffers(mhFile)) {
        failWith(oslayer::GetLastError());
        return false;
    }
    return true;
}

// A path that does not fit is refused rather than cut: the cut path would name another file.
bool FileStream::SetPath(const char16_t* path16)
{
    if (mhFile.valid() || !path16 || StdC::Strlen(path16) >= StdC::kMaxPath)
        return false;
    StdC::Strlcpy(mPath16, path16, StdC::kMaxPath);
    return true;
}

bool FileStream::SetPath(const char* path8)
{
    YarroSTL::string16 converted;
    return path8 && !mhFile.valid() && Utf8ToUtf16String(path8, converted) && SetPath(converted.c_str());
}

bool FileStream::SetPath(const char32_t* path32)
{
    if (!path32 || mhFile.valid())
        return false;
    YarroSTL::string16 converted;
    const std::ptrdiff_t needed = StdC::Utf32ToUtf16(nullptr, path32, 0);
    if (needed < 0)
        return false;
    converted.resize(static_cast<std::size_t>(needed) + 1);
    StdC::Utf32ToUtf16(&converted[0], path32, converted.size());
    converted.resize(static_cast<std::size_t>(needed));
    return SetPath(converted.c_str());
}

bool FileStream::SetPath(const wchar_t* pathW)
{
    YarroSTL::string16 converted;
    return pathW && !mhFile.valid() && WideToUtf16String(pathW, converted) && SetPath(converted.c_str());
}

std::size_t FileStream::GetPath(char16_t* path16, std::size_t capacity)
{
    return StdC::Strlcpy(path16, mPath16, capacity);
}

std::size_t FileStream::GetPath(char* path8, std::size_t capacity)
{
    const std::ptrdiff_t length = StdC::Utf16ToUtf8(path8, mPath16, capacity);
    return length < 0 ? 0 : static_cast<std::size_t>(length);
}

std::size_t FileStream::GetPath(char32_t* path32, std::size_t capacity)
{
    const std::ptrdiff_t length = StdC::Utf16ToUtf32(path32, mPath16, capacity);
    return length < 0 ? 0 : static_cast<std::size_t>(length);
}

std::size_t FileStream::GetPath(wchar_t* pathW, std::size_t capacity)
{
    WideString wide;
    if (!Utf16ToWideString(mPath16, StdC::Strlen(mPath16), wide))
        return 0;
    if (pathW && capacity > 0) {
        const std::size_t stored = std::min(wide.size(), capacity - 1);
        std::copy(wide.begin(), wide.begin() + static_cast<std::ptrdiff_t>(stored), pathW);
        pathW[stored] = 0;
    }
    return wide.size();
}

} // namespace IO
} // namespace Yarro
