#include "oslayer/EmbeddedSignature.h"

#include "oslayer/AtomicFile.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/RetryingCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oslayer {

namespace {

// The signature size of an intact trailer, or -1.
long long trailerSignatureSize(const std::string& trailer)
{
    if (trailer.compare(0, kEmbeddedSignatureMagicSize, kEmbeddedSignatureMagic) != 0)
        return -1;
    long long size = 0;
    for (size_t i = kEmbeddedSignatureMagicSize; i < trailer.size(); ++i) {
        const char c = trailer[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return -1;
        size = size * 16 + digit;
    }
    return size;
}

} // namespace

DWORD ReadEmbeddedSignature(const std::string& path, std::string& body, std::string& signature)
{
    body.clear();
    signature.clear();
    std::string content;
    const DWORD error = ReadWholeFile(path, content, kMaxSignedFileSize, FileHoles::Refused);
    if (error != ERROR_SUCCESS)
        return error;
    if (content.size() < kEmbeddedSignatureTrailerSize)
        return ERROR_INVALID_DATA;
    const size_t trailerAt = content.size() - kEmbeddedSignatureTrailerSize;
    const long long size = trailerSignatureSize(content.substr(trailerAt));
    if (size <= 0 || static_cast<unsigned long long>(size) > trailerAt)
        return ERROR_INVALID_DATA;
    const size_t signatureAt = trailerAt - static_cast<size_t>(size);
    signature = content.substr(signatureAt, static_cast<size_t>(size));
    content.resize(signatureAt);
    body = std::move(content);
    return ERROR_SUCCESS;
}

namespace {

// Reads `size` bytes at `offset` into `out`; false at a read error or a file that ends first.
bool readSignatureRange(int fd, off_t offset, size_t size, std::string& out)
{
    out.resize(size);
    return ReadAllAt(fd, &out[0], size, offset);
}

} // namespace

DWORD ReadEmbeddedSignatureOnly(const std::string& path, std::string& signature)
{
    signature.clear();
    const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ErrnoToWinError(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Not a file with a size to read back from: the whole read decides.
        ::close(fd);
        std::string body;
        return ReadEmbeddedSignature(path, body, signature);
    }
    DWORD result = ERROR_INVALID_DATA;
    std::string trailer;
    const size_t fileSize = static_cast<size_t>(st.st_size);
    if (fileSize >= kEmbeddedSignatureTrailerSize) {
        const size_t trailerAt = fileSize - kEmbeddedSignatureTrailerSize;
        errno = 0;
        if (!readSignatureRange(fd, static_cast<off_t>(trailerAt), kEmbeddedSignatureTrailerSize, trailer)) {
            result = errno ? ErrnoToWinError(errno) : ERROR_INVALID_DATA;
        } else {
            const long long size = trailerSignatureSize(trailer);
            if (size > 0 && static_cast<unsigned long long>(size) <= trailerAt) {
                const size_t signatureAt = trailerAt - static_cast<size_t>(size);
                errno = 0;
                if (readSignatureRange(fd, static_cast<off_t>(signatureAt), static_cast<size_t>(size), signature))
                    result = ERROR_SUCCESS;
                else
                    result = errno ? ErrnoToWinError(errno) : ERROR_INVALID_DATA;
            }
        }
    }
    ::close(fd);
    if (result != ERROR_SUCCESS)
        signature.clear();
    return result;
}

} // namespace oslayer
