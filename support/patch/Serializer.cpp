#include "support/patch/Serializer.h"

#include "support/io/FileStream.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "patch files are read and written as stored");

namespace Yarro {
namespace Patch {

namespace {

constexpr std::uint64_t kVersionThreshold = 0x10000000;

bool readExactly(IO::IStream* stream, void* buffer, std::uint64_t size)
{
    return stream->Read(buffer, size) == size;
}

template <typename T>
bool readValue(IO::IStream* stream, T& value)
{
    return readExactly(stream, &value, sizeof value);
}

bool readString(IO::IStream* stream, YarroSTL::string8& text)
{
    std::uint32_t length = 0;
    if (!readValue(stream, length) || length > stream->GetAvailable())
        return false;
    text.resize(length);
    return length == 0 || readExactly(stream, &text[0], length);
}

template <typename T>
bool writeValue(IO::IStream* stream, const T& value)
{
    return stream->Write(&value, sizeof value);
}

bool writeString(IO::IStream* stream, const YarroSTL::string8& text)
{
    const std::uint32_t length = static_cast<std::uint32_t>(text.size());
    return text.size() <= 0xFFFFFFFFu && writeValue(stream, length) && (length == 0 || stream->Write(text.data(), length));
}

bool isValidBlockSize(std::uint64_t size)
{
    return size >= DiffData::kMinBlockSize && size <= DiffData::kMaxBlockSize && (size & (size - 1)) == 0;
}

// The spans cover [0, end) in order without gap or overlap, no span is done past its count, a
// local span reads inside the old file, and the sums agree with the header.
bool spansAreSound(const BuiltFileInfo& info)
{
    std::uint64_t next = 0;
    std::uint64_t sums[4] = {};
    for (const auto& entry : info.mSpans) {
        const BuiltFileSpan& span = entry.second;
        if (span.mDestinationStart != next || span.mCount == 0 || span.mProgress > span.mCount ||
            span.mDestinationStart + span.mCount < span.mDestinationStart)
            return false;
        next = span.mDestinationStart + span.mCount;
        const bool local = span.mKind == kSpanLocal;
        if (local && (span.mSourceStart > info.mLocalFileSize || span.mCount > info.mLocalFileSize - span.mSourceStart))
            return false;
        sums[local ? 0 : 2] += span.mCount;
        sums[local ? 1 : 3] += span.mProgress;
    }
    return sums[0] == info.mLocalTotal && sums[1] == info.mLocalCopied && sums[2] == info.mRemoteTotal &&
           sums[3] == info.mRemoteWritten;
}

} // namespace

bool Serializer::readFailed(IO::IStream* stream)
{
    SetError(Error(kErrorClassSystem, stream ? stream->GetState() : 0, kErrorFileRead, StreamDescription(stream),
                   __FILE__, __LINE__));
    return false;
}

bool Serializer::writeFailed(IO::IStream* stream)
{
    SetError(Error(kErrorClassSystem, stream ? stream->GetState() : 0, kErrorFileWrite, StreamDescription(stream),
                   __FILE__, __LINE__));
    return false;
}

bool Serializer::ReadDiffData(IO::IStream* stream, DiffData& diffData)
{
    if (!mOk)
        return false;
    if (!stream)
        return readFailed(stream);
    std::uint64_t first = 0;
    if (!readValue(stream, first))
        return readFailed(stream);
    if ((first >> 32) >= kVersionThreshold) {
        diffData.mVersion = first;
        if (!readValue(stream, diffData.mFileSize))
            return readFailed(stream);
    } else {
        diffData.mVersion = DiffData::kDefaultVersion;
        diffData.mFileSize = first;
    }
    if (!readExactly(stream, diffData.mDigest, sizeof diffData.mDigest) || !readValue(stream, diffData.mBlockCount) ||
        !readValue(stream, diffData.mBlockSize) || !isValidBlockSize(diffData.mBlockSize))
        return readFailed(stream);
    // One signature per block of the new file, and all of them in what is left of the file.
    const std::uint64_t blocks = diffData.mFileSize / diffData.mBlockSize +
                                 (diffData.mFileSize % diffData.mBlockSize != 0 ? 1 : 0);
    const std::uint64_t available = stream->GetAvailable();
    if (diffData.mBlockCount != blocks || available == IO::IStream::kSizeTypeError ||
        diffData.mBlockCount > available / sizeof(BlockSignature))
        return readFailed(stream);
    diffData.mSignatures.resize(diffData.mBlockCount);
    const std::uint64_t bytes = diffData.mBlockCount * sizeof(BlockSignature);
    if (bytes != 0 && !readExactly(stream, diffData.mSignatures.data(), bytes))
        return readFailed(stream);
    return true;
}

bool Serializer::readBuiltFileInfo(IO::IStream* stream, BuiltFileInfo& info)
{
    std::uint64_t spanCount = 0;
    if (!readValue(stream, info.mVersion) || !readString(stream, info.mDestinationPath) ||
        !readString(stream, info.mLocalPath) || !readValue(stream, info.mLocalFileSize) ||
        !readValue(stream, info.mLocalTotal) || !readValue(stream, info.mLocalCopied) ||
        !readString(stream, info.mReservedText) || !readValue(stream, info.mRemoteTotal) ||
        !readValue(stream, info.mRemoteWritten) || !readValue(stream, spanCount))
        return false;
    const std::uint64_t available = stream->GetAvailable();
    if (available == IO::IStream::kSizeTypeError || spanCount > available / sizeof(BuiltFileSpan))
        return false;
    info.mSpans.clear();
    for (std::uint64_t i = 0; i < spanCount; ++i) {
        BuiltFileSpan span {};
        if (!readValue(stream, span))
            return false;
        const std::uint64_t start = span.mDestinationStart; // not bound to the packed field
        if (!info.mSpans.emplace(start, span).second)
            return false;
    }
    return spansAreSound(info);
}

bool Serializer::ReadBuiltFileInfo(IO::IStream* stream, BuiltFileInfo& builtFileInfo)
{
    if (!mOk)
        return false;
    if (!stream || !readBuiltFileInfo(stream, builtFileInfo)) {
        builtFileInfo.Clear();
        return readFailed(stream);
    }
    return true;
}

bool Serializer::WriteBuiltFileInfo(IO::IStream* stream, const BuiltFileInfo& info)
{
    if (!mOk)
        return false;
    if (!stream)
        return writeFailed(stream);
    const std::uint64_t spanCount = info.mSpans.size();
    bool ok = writeValue(stream, info.mVersion) && writeString(stream, info.mDestinationPath) &&
              writeString(stream, info.mLocalPath) && writeValue(stream, info.mLocalFileSize) &&
              writeValue(stream, info.mLocalTotal) && writeValue(stream, info.mLocalCopied) &&
              writeString(stream, info.mReservedText) && writeValue(stream, info.mRemoteTotal) &&
              writeValue(stream, info.mRemoteWritten) && writeValue(stream, spanCount);
    for (auto it = info.mSpans.begin(); ok && it != info.mSpans.end(); ++it)
        ok = writeValue(stream, it->second);
    return ok || writeFailed(stream);
}

bool Serializer::LoadDiffData(DiffData& diffData, const char* path)
{
    if (!mOk)
        return false;
    File file;
    if (!file.Open(path, IO::IStream::kAccessFlagRead, IO::FileStream::kCDOpenExisting, IO::FileStream::kShareRead,
                   IO::FileStream::kUsageHintSequential)) {
        TakeErrorFrom(file);
        return false;
    }
    if (!ReadDiffData(file.Stream(), diffData))
        return false;
    if (!file.Close()) {
        TakeErrorFrom(file);
        return false;
    }
    return true;
}

bool Serializer::LoadBuiltFileInfo(BuiltFileInfo& builtFileInfo, const char* path)
{
    if (!mOk)
        return false;
    File file;
    if (!file.Open(path, IO::IStream::kAccessFlagRead, IO::FileStream::kCDOpenExisting, IO::FileStream::kShareRead,
                   IO::FileStream::kUsageHintSequential)) {
        TakeErrorFrom(file);
        builtFileInfo.Clear();
        return false;
    }
    if (!ReadBuiltFileInfo(file.Stream(), builtFileInfo))
        return false;
    if (!file.Close()) {
        TakeErrorFrom(file);
        builtFileInfo.Clear();
        return false;
    }
    return true;
}

bool Serializer::SaveBuiltFileInfo(BuiltFileInfo& builtFileInfo, const char* path)
{
    if (!mOk)
        return false;
    if (!builtFileInfo.IsSaveDue())
        return true;
    File file;
    if (!file.Open(path, IO::IStream::kAccessFlagWrite, IO::FileStream::kCDCreateAlways, IO::FileStream::kShareRead,
                   IO::FileStream::kUsageHintNone)) {
        TakeErrorFrom(file);
        return false;
    }
    if (!WriteBuiltFileInfo(file.Stream(), builtFileInfo))
        return false;
    if (!file.Close()) {
        TakeErrorFrom(file);
        return false;
    }
    builtFileInfo.MarkSaved();
    return true;
}

} // namespace Patch
} // namespace Yarro
