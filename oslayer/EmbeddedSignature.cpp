#include "oslayer/EmbeddedSignature.h"

#include "oslayer/AtomicFile.h"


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
    const DWORD error = ReadWholeFile(path, content);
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

} // namespace oslayer
