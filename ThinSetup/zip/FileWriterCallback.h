#pragma once

#include "ThinSetup/zip/ZipReaderCallback.h"

#include <cstdio>

namespace Velmar {
namespace ThinSetup {

// Writes an entry into a file through the C runtime.
class FileWriterCallback : public ZipReaderCallback {
public:
    // Opens `path` (file-name bytes) for binary writing, made or emptied.
    explicit FileWriterCallback(const char* path);
    // Takes over `fd`, a file already opened for writing (as the no-follow creation gives it);
    // closed with the object.
    explicit FileWriterCallback(int fd);
    ~FileWriterCallback() override;
    FileWriterCallback(const FileWriterCallback&) = delete;
    FileWriterCallback& operator=(const FileWriterCallback&) = delete;

    bool isOpen() const { return mFile != nullptr; }
    // Whether `finish` starts the file's write-back to disk before it closes it, so that a later
    // flush of the whole file system finds little left to wait for.
    void setStartWriteBack(bool start) { mStartWriteBack = start; }
    bool write(const void* data, size_t length) override;
    bool finish() override;
    // The errno of the write or close that failed (ENOSPC on a full disk); 0 while none did.
    int failure() const { return mFailure; }

private:
    std::FILE* mFile = nullptr;
    int mFailure = 0;
    bool mStartWriteBack = false;
};

} // namespace ThinSetup
} // namespace Velmar
