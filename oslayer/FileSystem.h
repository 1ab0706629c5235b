#pragma once
// File-system calls with Windows meanings: attributes, searches, folders, deletes and moves.
// Paths take "\" or "/" and a drive letter ("X:\" is the machine root's X folder).
// A symbolic link is never followed for the entry itself: it reports
// FILE_ATTRIBUTE_REPARSE_POINT (with FILE_ATTRIBUTE_DIRECTORY when it leads to a folder, as a
// Windows folder link does), and deleting it removes the link only.

#include "oslayer/FileTime.h"
#include "oslayer/WinError.h"

#include <cstdint>
#include <memory>
#include <string>

namespace oslayer {

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

// The fields of WIN32_FIND_DATAW / WIN32_FILE_ATTRIBUTE_DATA the system reads.
struct FindData {
    DWORD attributes = 0;
    FileTime creationTime = 0; // birth time where the file system keeps one, else last write
    FileTime lastAccessTime = 0;
    FileTime lastWriteTime = 0;
    std::uint64_t size = 0;
    std::u16string fileName;
};

// The Linux path a Windows-style path names: "\" becomes "/", a drive letter the machine root's
// drive folder.
std::string ToNativePath(const std::u16string& path);

// The error Windows gives for a missing entry: ERROR_FILE_NOT_FOUND when its folder exists,
// ERROR_PATH_NOT_FOUND when the folder on the way is missing too.
DWORD MissingEntryError(const std::string& nativePath);

// GetFileAttributesW: INVALID_FILE_ATTRIBUTES with the last error when the entry is missing.
DWORD GetFileAttributesW(const std::u16string& path);
// GetFileAttributesA: the same for a name in the local 8-bit code page (UTF-8).
DWORD GetFileAttributesA(const std::string& path);
// GetFileAttributesExW: attributes, times and size of the entry (fileName stays empty).
bool GetFileAttributesExW(const std::u16string& path, FindData& data);

// A running search (FindFirstFileW's handle); FindClose is its destruction.
class FindHandle {
public:
    FindHandle();
    ~FindHandle();
    FindHandle(FindHandle&& other) noexcept;
    FindHandle& operator=(FindHandle&& other) noexcept;
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;

    bool valid() const { return m_search != nullptr; }
    explicit operator bool() const { return valid(); }
    void Close();

    struct Search;

private:
    friend FindHandle FindFirstFileW(const std::u16string&, FindData&);
    friend bool FindNextFileW(FindHandle&, FindData&);
    std::unique_ptr<Search> m_search;
};

// FindFirstFileW: `pathPattern` is a folder followed by a last component that may hold "*" and
// "?" ("*.*" matches every name, as on Windows); names compare with their exact case. "." and
// ".." are reported like any other entry. No match: an invalid handle and ERROR_FILE_NOT_FOUND.
FindHandle FindFirstFileW(const std::u16string& pathPattern, FindData& data);
// FindNextFileW: false with ERROR_NO_MORE_FILES at the end.
bool FindNextFileW(FindHandle& search, FindData& data);

// Windows "*" and "?" matching of one name, exact case.
bool MatchesFindPattern(const std::u16string& pattern, const std::u16string& name);

bool CreateDirectoryW(const std::u16string& path);
bool RemoveDirectoryW(const std::u16string& path);
bool DeleteFileW(const std::u16string& path);

// MoveFileExW: a rename; MOVEFILE_REPLACE_EXISTING lets it replace a file (without it an
// existing target gives ERROR_ALREADY_EXISTS); MOVEFILE_COPY_ALLOWED lets a file move to another
// file system (copied to a temporary name beside the target, flushed, renamed into place, then
// the source removed); without it that gives ERROR_NOT_SAME_DEVICE.
bool MoveFileExW(const std::u16string& from, const std::u16string& to, DWORD flags);

} // namespace oslayer
