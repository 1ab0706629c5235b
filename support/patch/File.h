#pragma once
// A file of the patch library: a buffered file stream whose first failure sticks, so that a
// sequence of operations reports the step that went wrong first and touches nothing after it.

#include "support/io/FileStream.h"
#include "support/io/StreamBuffer.h"
#include "support/patch/Error.h"

namespace Yarro {
namespace Patch {

constexpr std::uint64_t kDefaultBufferSize = 0x10000;

class File : public ErrorBase {
public:
    File();
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Access, disposition, sharing and usage as the IO library's FileStream takes them. With
    // write access the parent folder is made first when it is missing.
    bool Open(const char* path, int access, int disposition, int share, int usage,
              std::uint64_t readBufferSize = kDefaultBufferSize, std::uint64_t writeBufferSize = kDefaultBufferSize);
    bool Close();
    bool IsOpen() const { return mOpen; }
    // With requireAll, fewer bytes than asked fail the read.
    bool Read(void* buffer, std::uint64_t count, std::uint64_t* read = nullptr, bool requireAll = true);
    bool Write(const void* buffer, std::uint64_t count);
    // `from`: 0 the start, 2 the end.
    bool SetPosition(std::int64_t offset, int from = 0);
    bool WriteAt(const void* buffer, std::uint64_t count, std::int64_t offset);
    bool Flush();
    std::uint64_t GetSize();
    // The buffered stream, for readers that take any stream.
    IO::IStream* Stream() { return &mBuffer; }
    const YarroSTL::string8& GetPath() const { return mPath; }

private:
    bool fail(int errorClass, int systemError, int errorId, const char* line);

    IO::FileStream* mFileStream; // reference counted: the buffer holds it too
    IO::StreamBuffer mBuffer;
    YarroSTL::string8 mPath;
    bool mOpen = false;
};

} // namespace Patch
} // namespace Yarro
