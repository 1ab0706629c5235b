#include "support/patch/File.h"

#include "support/io/Directory.h"

#include "oslayer/ErrorMapping.h"

namespace Yarro {
namespace Patch {

File::File()
    : mFileStream(new IO::FileStream())
{
    mFileStream->AddRef();
}

File::~File()
{
    if (mOpen) {
        mBuffer.Flush();
        mBuffer.SetStream(nullptr);
        mFileStream->Close();
    }
    mFileStream->Release();
}

bool File::fail(int errorClass, int systemError, int errorId, const char* context)
{
    SetError(Error(errorClass, systemError, errorId, context, __FILE__, __LINE__));
    return false;
}

bool File::Open(const char* path, int access, int disposition, int share, int usage, std::uint64_t readBufferSize,
                std::uint64_t writeBufferSize)
{
    if (mOpen)
        Close();
    ClearError();
    mPath = path ? path : "";
    if (access & IO::IStream::kAccessFlagWrite) {
        const size_t slash = mPath.find_last_of('/');
        if (slash != YarroSTL::string8::npos && slash > 0) {
            const YarroSTL::string8 folder = mPath.substr(0, slash);
            if (!IO::Directory::Exists(folder.c_str()) && !IO::Directory::Create(folder.c_str()))
                return fail(kErrorClassSystem, int(oslayer::GetLastError()), kErrorDirectoryCreate, folder.c_str());
        }
    }
    if (!mFileStream->SetPath(mPath.c_str()) || !mFileStream->Open(access, disposition, share, usage))
        return fail(kErrorClassSystem, mFileStream->GetState(), kErrorFileOpen, mPath.c_str());
    mBuffer.SetBufferSizes(readBufferSize, writeBufferSize);
    mBuffer.SetStream(mFileStream);
    mOpen = true;
    return true;
}

bool File::Close()
{
    if (!mOpen)
        return mOk;
    const bool flushed = mBuffer.Flush();
    mBuffer.SetStream(nullptr);
    const bool closed = mFileStream->Close();
    mOpen = false;
    if (mOk && (!flushed || !closed))
        return fail(kErrorClassSystem, mFileStream->GetState(), kErrorFileClose, mPath.c_str());
    return mOk;
}

bool File::Read(void* buffer, std::uint64_t count, std::uint64_t* read, bool requireAll)
{
    if (read)
        *read = 0;
    if (!mOk)
        return false;
    const std::uint64_t n = mBuffer.Read(buffer, count);
    if (n == IO::IStream::kSizeTypeError)
        return fail(kErrorClassSystem, mBuffer.GetState(), kErrorFileRead, mPath.c_str());
    if (read)
        *read = n;
    if (requireAll && n != count)
        return fail(kErrorClassPatch, 0, kErrorFileReadTruncated, mPath.c_str());
    return true;
}

bool File::Write(const void* buffer, std::uint64_t count)
{
    if (!mOk)
        return false;
    if (!mBuffer.Write(buffer, count))
        return fail(kErrorClassSystem, mBuffer.GetState(), kErrorFileWrite, mPath.c_str());
    return true;
}

bool File::SetPosition(std::int64_t offset, int from)
{
    if (!mOk)
        return false;
    const auto type = from == 2 ? IO::IStream::kPositionTypeEnd : IO::IStream::kPositionTypeBegin;
    if (!mBuffer.SetPosition(offset, type))
        return fail(kErrorClassSystem, mBuffer.GetState(), kErrorFilePosition, mPath.c_str());
    return true;
}

bool File::WriteAt(const void* buffer, std::uint64_t count, std::int64_t offset)
{
    return SetPosition(offset, 0) && Write(buffer, count);
}

bool File::Flush()
{
    return mOk && mBuffer.Flush();
}

std::uint64_t File::GetSize()
{
    return mOpen ? mBuffer.GetSize() : IO::IStream::kSizeTypeError;
}

} // namespace Patch
} // namespace Yarro
