#pragma once
// File handles as CreateFileW and its companions give them: dispositions, access, sharing and
// usage hints, with the Windows error numbers in the thread's last error.
//
// Sharing is enforced among the project's own handles, in this process and in others, by
// open-file-description locks on marker bytes far beyond any real file end: every handle holds a
// shared lock on the bytes of the access it has and of the access it denies, and a new handle
// refuses (ERROR_SHARING_VIOLATION) when one of those bytes held by another handle conflicts
// with its own wishes. Programs outside the project are not held back, as on Linux in general.

#include "oslayer/WinError.h"

#include <cstdint>
#include <string>

namespace oslayer {

// The classic path limit, in characters with the terminating zero, that sized buffers are made for.
constexpr DWORD MAX_PATH = 260;

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD GENERIC_ALL = 0x10000000u; // read and write
// Changing the access list through the handle (SetSecurityInfo); opens nothing more.
constexpr DWORD WRITE_DAC = 0x00040000u;

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
// Opens a symbolic link itself rather than what it names. A file handle cannot stand for a link
// here, so a final link is refused (ERROR_CANT_RESOLVE_FILENAME) and never followed; a FIFO or
// device at the name does not make the open wait.
constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

// An open file; closing it (destruction or Close) releases its sharing claims.
class FileHandle {
public:
    FileHandle() = default;
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    bool valid() const { return m_fd >= 0; }
    explicit operator bool() const { return valid(); }
    int fd() const { return m_fd; }
    // CloseHandle: false (ERROR_INVALID_HANDLE) when nothing was open.
    bool Close();

private:
    friend FileHandle CreateFileW(const std::u16string&, DWORD, DWORD, DWORD, DWORD);
    explicit FileHandle(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

// CreateFileW for ordinary files. `path` may use "\" or "/" and a drive letter. An invalid
// handle comes back on failure, with the last error: ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
// ERROR_FILE_EXISTS (CREATE_NEW), ERROR_ACCESS_DENIED (also for a folder),
// ERROR_SHARING_VIOLATION, ERROR_INVALID_PARAMETER (unknown disposition). On success the last
// error is ERROR_ALREADY_EXISTS when CREATE_ALWAYS or OPEN_ALWAYS found the file, else 0.
FileHandle CreateFileW(const std::u16string& path, DWORD desiredAccess, DWORD shareMode,
                       DWORD creationDisposition, DWORD flagsAndAttributes);

// ReadFile: reads until `count` bytes or the end of the file; `read` gets the bytes read.
bool ReadFile(const FileHandle& file, void* buffer, DWORD count, DWORD* read);
// WriteFile: writes all `count` bytes unless an error stops it; `written` gets what reached the
// file.
bool WriteFile(const FileHandle& file, const void* buffer, DWORD count, DWORD* written);
// SetFilePointerEx with FILE_BEGIN, FILE_CURRENT or FILE_END; `newPosition` may be null.
bool SetFilePointerEx(const FileHandle& file, std::int64_t distance, std::int64_t* newPosition,
                      DWORD moveMethod);
bool GetFileSizeEx(const FileHandle& file, std::int64_t* size);
// SetEndOfFile: the file ends at the current position.
bool SetEndOfFile(const FileHandle& file);
bool FlushFileBuffers(const FileHandle& file);

// The fields of BY_HANDLE_FILE_INFORMATION the system reads.
struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes = 0; // FILE_ATTRIBUTE_NORMAL, or READONLY without an owner write bit
    std::uint64_t fileSize = 0;
    DWORD nNumberOfLinks = 0;
    std::uint64_t volumeSerialNumber = 0;
    std::uint64_t fileIndex = 0;
    // Not a Windows field: false for anything but a regular file (a FIFO, a device, a socket).
    bool isRegularFile = false;
};

// GetFileInformationByHandle: false with ERROR_INVALID_HANDLE for a closed handle.
bool GetFileInformationByHandle(const FileHandle& file, BY_HANDLE_FILE_INFORMATION& information);

// Test hook: the next `count` CreateFileW calls on `path` (as CreateFileW would see it) fail with
// ERROR_SHARING_VIOLATION as if another program held the file; a negative count keeps failing
// until cleared with 0. Returns the count left over from before.
int InjectFileInUse(const std::u16string& path, int count);
// How many injected failures of `path` are still pending.
int PendingFileInUse(const std::u16string& path);
// For opens that do not go through CreateFileW: true (one injected failure used up) when the
// native path `native` is to fail as if another program held it.
bool ConsumeInjectedFileInUse(const std::string& native);

// Test hook for writes, the twin of InjectFileInUse: the next `count` writes to `path` fail with
// the Windows error `error` (a negative count: until cleared with 0), or, with error 0, wait until
// the path is cleared with InjectWriteFailure(path, 0, 0). Writers that honour it ask
// ConsumeInjectedWriteFailure before each write; MoveFileExW asks it for the path it moves to.
void InjectWriteFailure(const std::u16string& path, int count, DWORD error);
// How many writes to `path` wait in ConsumeInjectedWriteFailure now.
int WaitingInjectedWrites(const std::u16string& path);
// 0 when a write to the native path may go ahead (after waiting, in the waiting mode), else the
// injected Windows error.
DWORD ConsumeInjectedWriteFailure(const std::string& native);

} // namespace oslayer
