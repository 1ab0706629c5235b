#pragma once
// Replacing files of the machine root (and the system's own stores) atomically: the new content
// goes to a temporary file beside the target, is flushed to disk and renamed over it, under an
// advisory lock that every process of the project takes, so two writers never lose each other's
// changes and a crash never leaves a half-written file.

#include "oslayer/UniqueFd.h"
#include "oslayer/WinError.h"

#include <functional>
#include <string>

namespace oslayer {

// An open-file-description lock on "<path>.lock", held for the object's life. Works between
// threads of one process as well as between processes. The lock file is its owner's alone
// (0600, never through a link); one made by another account (other than root) is refused with
// ERROR_ACCESS_DENIED. The wait is bounded (ten seconds, or `waitMilliseconds`) and ends with
// ERROR_TIMEOUT. Readers take no lock: a file is only ever replaced by an atomic rename.
class FileLock {
public:
    explicit FileLock(const std::string& path, bool exclusive = true);
    FileLock(const std::string& path, bool exclusive, DWORD waitMilliseconds);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool locked() const { return m_fd >= 0; }
    DWORD error() const { return m_error; }

private:
    int m_fd = -1;
    DWORD m_error = ERROR_SUCCESS;
};

// No bound on the size of a file read: for the system's own texts and files only root (or this
// account, for itself) makes.
constexpr unsigned long long kAnyFileSize = ~0ULL;

// Whether a file with a hole (a range never written, which costs its writer no disk) is read.
enum class FileHoles { Read, Refused };

// Reads the whole regular file, without waiting at the open: anything else at the name (a FIFO,
// a device, a folder) is ERROR_ACCESS_DENIED before any read. A file of more than `maxSize`
// bytes, at the open or grown while read, is ERROR_FILE_TOO_LARGE before any room is taken for
// it; with FileHoles::Refused a file with a hole is ERROR_BAD_EXE_FORMAT unread (a program or a
// list is written whole). A file another account chose gets the bound of what it should hold.
// ERROR_SUCCESS, or the Windows error of the failure; `content` is empty after a failure.
DWORD ReadWholeFile(const std::string& path, std::string& content, unsigned long long maxSize = kAnyFileSize,
                    FileHoles holes = FileHoles::Read);

// Makes a new file (mode 0600) under a name nobody can guess beside `name` in the folder open as
// `folderFd` (AT_FDCWD: `name` is a path), never through a link or over an entry that stands, and
// tries another name while one is taken. `file` holds it and `temporary` names it.
// ERROR_SUCCESS or the Windows error of the creation.
DWORD CreateTemporaryFileAt(int folderFd, const std::string& name, UniqueFd& file, std::string& temporary);

// Writes `content` to a temporary file beside `path` (a name nobody can guess, made anew when it
// is taken), fsyncs it, renames it over `path` and fsyncs the folder. An existing file keeps its
// mode; a new one gets `mode`. Takes no lock.
DWORD WriteFileAtomically(const std::string& path, const std::string& content, unsigned mode = 0644);

// WriteFileAtomically within the folder open as `folderFd`, for a folder that was resolved once
// without following links: `name` is a plain name in it (not empty, "." or "..", no "/": else
// ERROR_BAD_PATHNAME), the temporary file is made and renamed there through the descriptor, and
// the descriptor is flushed, so no path is resolved again. Whatever stands at the name (a link, a
// FIFO) is replaced as an entry, never opened or followed; an existing regular file of this
// account keeps its mode, anything else gets `mode`.
DWORD WriteFileAtomicallyAt(int folderFd, const std::string& name, const std::string& content,
                            unsigned mode = 0644);

// Flushes the folder that holds `path` to disk, so that a rename into it survives a crash.
void SyncFolderOf(const std::string& path);

// WriteFileAtomically under the file's exclusive FileLock.
DWORD ReplaceFileAtomically(const std::string& path, const std::string& content, unsigned mode = 0644);

// Read-modify-write under the exclusive lock: `edit` gets the current content (empty and
// exists=false for a missing file) and returns false to leave the file as it is. The current
// content is read with ReadWholeFile's bound `maxSize`.
DWORD UpdateFileAtomically(const std::string& path,
                           const std::function<bool(std::string& content, bool exists)>& edit,
                           unsigned mode = 0644, unsigned long long maxSize = kAnyFileSize);

} // namespace oslayer
