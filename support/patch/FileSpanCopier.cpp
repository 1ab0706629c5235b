#include "support/patch/FileSpanCopier.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

namespace Yarro {
namespace Patch {

bool FileSpanCopier::Open(const char* sourcePath, const char* destinationPath)
{
    if (!mOk)
        return false;
    if (!mSource.Open(sourcePath, IO::IStream::kAccessFlagRead, IO::FileStream::kCDOpenExisting,
                      IO::FileStream::kShareRead, IO::FileStream::kUsageHintSequential)) {
        TakeErrorFrom(mSource);
        return false;
    }
    if (!mDestination.Open(destinationPath, IO::IStream::kAccessFlagWrite, IO::FileStream::kCDOpenAlways,
                           IO::FileStream::kShareRead, IO::FileStream::kUsageHintNone)) {
        mSource.Close();
        TakeErrorFrom(mDestination);
        return false;
    }
    return true;
}

bool FileSpanCopier::CopySpan(std::uint64_t sourceOffset, std::uint64_t destinationOffset, std::uint64_t count)
{
    if (!mOk)
        return false;
    constexpr std::uint64_t kMaxOffset = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kStepSize]);
    while (count > 0) {
        const std::uint64_t step = std::min(count, kStepSize);
        if (sourceOffset > kMaxOffset || destinationOffset > kMaxOffset) {
            SetError(Error(kErrorClassPatch, 0, kErrorFilePosition, mDestination.GetPath(), __FILE__, __LINE__));
            return false;
        }
        if (!mSource.SetPosition(std::int64_t(sourceOffset)) || !mSource.Read(buffer.get(), step)) {
            TakeErrorFrom(mSource);
            return false;
        }
        if (!mDestination.SetPosition(std::int64_t(destinationOffset)) || !mDestination.Write(buffer.get(), step)) {
            TakeErrorFrom(mDestination);
            return false;
        }
        sourceOffset += step;
        destinationOffset += step;
        count -= step;
    }
    return true;
}

bool FileSpanCopier::Close()
{
    const bool source = mSource.Close();
    const bool destination = mDestination.Close();
    if (mOk && !source)
        TakeErrorFrom(mSource);
    else if (mOk && !destination)
        TakeErrorFrom(mDestination);
    return mOk;
}

} // namespace Patch
} // namespace Yarro
