#include "ThinSetup/zip/FileWriterCallback.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Velmar {
namespace ThinSetup {

FileWriterCallback::FileWriterCallback(const char* path)
    : mFile(std::fopen(path, "wb"))
{
}

FileWriterCallback::FileWriterCallback(int fd)
{
    if (fd < 0)
        return;
    mFile = ::fdopen(fd, "wb");
    if (!mFile)
        ::close(fd);
}

FileWriterCallback::~FileWriterCallback()
{
    if (mFile)
        std::fclose(mFile);
}

bool FileWriterCallback::write(const void* data, size_t length)
{
    if (!mFile)
        return false;
    errno = 0;
    if (length == 0 || std::fwrite(data, 1, length, mFile) == length)
        return true;
    mFailure = errno != 0 ? errno : EIO;
    return false;
}

bool FileWriterCallback::finish()
{
    if (!mFile)
        return false;
    std::FILE* file = mFile;
    mFile = nullptr;
    errno = 0;
    if (mStartWriteBack && std::fflush(file) == 0)
        ::sync_file_range(::fileno(file), 0, 0, SYNC_FILE_RANGE_WRITE);
    if (std::fclose(file) == 0)
        return true;
    mFailure = errno != 0 ? errno : EIO;
    return false;
}

} // namespace ThinSetup
} // namespace Velmar
