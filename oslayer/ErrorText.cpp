#include "oslayer/ErrorText.h"

#include "oslayer/ErrorMapping.h"

#include <map>

namespace oslayer {

namespace {

const std::map<DWORD, const char16_t*>& messages()
{
    static const std::map<DWORD, const char16_t*> table = {
        {ERROR_SUCCESS, u"The operation completed successfully."},
        {ERROR_INVALID_FUNCTION, u"Incorrect function."},
        {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified."},
        {ERROR_PATH_NOT_FOUND, u"The system cannot find the path specified."},
        {ERROR_TOO_MANY_OPEN_FILES, u"The system cannot open the file."},
        {ERROR_ACCESS_DENIED, u"Access is denied."},
        {ERROR_INVALID_HANDLE, u"The handle is invalid."},
        {ERROR_NOT_ENOUGH_MEMORY, u"Not enough memory resources are available to process this command."},
        {ERROR_INVALID_DATA, u"The data is invalid."},
        {ERROR_OUTOFMEMORY, u"Not enough memory resources are available to complete this operation."},
        {ERROR_WRITE_PROTECT, u"The media is write protected."},
        {ERROR_NOT_READY, u"The device is not ready."},
        {ERROR_SHARING_VIOLATION,
         u"The process cannot access the file because it is being used by another process."},
        {ERROR_LOCK_VIOLATION,
         u"The process cannot access the file because another process has locked a portion of the file."},
        {ERROR_HANDLE_EOF, u"Reached the end of the file."},
        {ERROR_NOT_SUPPORTED, u"The request is not supported."},
        {ERROR_FILE_EXISTS, u"The file exists."},
        {ERROR_INVALID_PARAMETER, u"The parameter is incorrect."},
        {ERROR_BROKEN_PIPE, u"The pipe has been ended."},
        {ERROR_DISK_FULL, u"There is not enough space on the disk."},
        {ERROR_CALL_NOT_IMPLEMENTED, u"This function is not supported on this system."},
        {ERROR_SEM_TIMEOUT, u"The semaphore timeout period has expired."},
        {ERROR_INSUFFICIENT_BUFFER, u"The data area passed to a system call is too small."},
        {ERROR_INVALID_NAME, u"The filename, directory name, or volume label syntax is incorrect."},
        {ERROR_MOD_NOT_FOUND, u"The specified module could not be found."},
        {ERROR_PROC_NOT_FOUND, u"The specified procedure could not be found."},
        {ERROR_DIR_NOT_EMPTY, u"The directory is not empty."},
        {ERROR_BAD_PATHNAME, u"The specified path is invalid."},
        {ERROR_ALREADY_EXISTS, u"Cannot create a file when that file already exists."},
        {ERROR_BAD_EXE_FORMAT, u"%1 is not a valid Win32 application."},
        {ERROR_ENVVAR_NOT_FOUND, u"The system could not find the environment option that was entered."},
        {ERROR_FILENAME_EXCED_RANGE, u"The filename or extension is too long."},
        {ERROR_FILE_TOO_LARGE, u"The file size exceeds the limit allowed and cannot be saved."},
        {ERROR_PIPE_BUSY, u"All pipe instances are busy."},
        {ERROR_NO_DATA, u"The pipe is being closed."},
        {ERROR_PIPE_NOT_CONNECTED, u"No process is on the other end of the pipe."},
        {ERROR_MORE_DATA, u"More data is available."},
        {WAIT_TIMEOUT, u"The wait operation timed out."},
        {ERROR_NO_MORE_ITEMS, u"No more data is available."},
        {ERROR_DIRECTORY, u"The directory name is invalid."},
        {ERROR_NOT_OWNER, u"Attempt to release mutex not owned by caller."},
        {ERROR_PARTIAL_COPY, u"Only part of a ReadProcessMemory or WriteProcessMemory request was completed."},
        {ERROR_MR_MID_NOT_FOUND,
         u"The system cannot find message text for message number 0x%1 in the message file for %2."},
        {ERROR_ELEVATION_REQUIRED, u"The requested operation requires elevation."},
        {ERROR_OPERATION_ABORTED, u"The I/O operation has been aborted because of either a thread exit or an application request."},
        {ERROR_IO_PENDING, u"Overlapped I/O operation is in progress."},
        {ERROR_NO_TOKEN, u"An attempt was made to reference a token that does not exist."},
    };
    return table;
}

} // namespace

DWORD FormatMessageW(DWORD flags, const void*, DWORD messageId, DWORD, std::u16string& text)
{
    const auto found = messages().find(messageId);
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || found == messages().end()) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    text = std::u16string(found->second) + u"\r\n";
    return static_cast<DWORD>(text.size());
}

} // namespace oslayer
