#include "support/patch/RollingChecksumReader.h"

#include <cstring>

namespace Yarro {
namespace Patch {

std::uint32_t WeakChecksum(const std::uint8_t* data, std::uint64_t length)
{
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    for (std::uint64_t i = 0; i < length; ++i) {
        a += data[i];
        b += std::uint32_t((length - i) & 0xFFFF) * data[i];
    }
    return ((b & 0xFFFF) << 16) | (a & 0xFFFF);
}

std::uint64_t FoldDigest(const std::uint8_t digest[16])
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | std::uint8_t(digest[i] ^ digest[i + 8]);
    return value;
}

RollingChecksumReader::RollingChecksumReader()
    : mDigest(EVP_MD_CTX_new(), EVP_MD_CTX_free)
{
}

RollingChecksumReader::~RollingChecksumReader() = default;

bool RollingChecksumReader::Open(const char* path, std::uint64_t blockSize)
{
    mBlockSize = blockSize;
    mBlockShift = 0;
    while ((std::uint64_t(1) << mBlockShift) < blockSize)
        ++mBlockShift;
    mRing.reset(new std::uint8_t[2 * blockSize]);
    mCache.reset(new std::uint8_t[kCacheSize]);
    mEnd = false;
    if (!mFile.Open(path, IO::IStream::kAccessFlagRead, IO::FileStream::kCDOpenExisting, IO::FileStream::kShareRead,
                    IO::FileStream::kUsageHintSequential, kReadBufferSize, 0)) {
        TakeErrorFrom(mFile);
        return false;
    }
    return true;
}

void RollingChecksumReader::Close()
{
    mFile.Close();
}

void RollingChecksumReader::ReadWindowAt(std::uint64_t offset)
{
    mCacheFill = 0;
    mCacheIndex = 0;
    mWindowStart = 0;
    mWindowOffset = offset;
    std::uint64_t read = 0;
    if (offset > std::uint64_t(INT64_MAX) || !mFile.SetPosition(std::int64_t(offset)) ||
        !mFile.Read(mRing.get(), mBlockSize, &read, false) || read == 0) {
        mEnd = true;
        return;
    }
    std::memset(mRing.get() + read, 0, mBlockSize - read);
    const std::uint32_t weak = WeakChecksum(mRing.get(), mBlockSize);
    mA = std::uint16_t(weak);
    mB = std::uint16_t(weak >> 16);
}

bool RollingChecksumReader::nextByte(std::uint8_t& byte)
{
    if (mCacheIndex == mCacheFill) {
        std::uint64_t read = 0;
        if (!mFile.Read(mCache.get(), kCacheSize, &read, false) || read == 0)
            return false;
        mCacheFill = read;
        mCacheIndex = 0;
    }
    byte = mCache[mCacheIndex++];
    return true;
}

void RollingChecksumReader::Roll()
{
    std::uint8_t in = 0;
    if (!nextByte(in)) {
        mEnd = true;
        return;
    }
    const std::uint64_t ringSize = 2 * mBlockSize;
    const std::uint8_t out = mRing[mWindowStart];
    mRing[(mWindowStart + mBlockSize) % ringSize] = in;
    mWindowStart = (mWindowStart + 1) % ringSize;
    ++mWindowOffset;
    mA = std::uint16_t(mA - out + in);
    mB = std::uint16_t(mB - (std::uint32_t(out) << mBlockShift) + mA);
}

std::uint64_t RollingChecksumReader::Strong()
{
    const std::uint64_t ringSize = 2 * mBlockSize;
    const std::uint64_t first = std::min(mBlockSize, ringSize - mWindowStart);
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestInit_ex(mDigest.get(), EVP_md5(), nullptr);
    EVP_DigestUpdate(mDigest.get(), mRing.get() + mWindowStart, first);
    if (first < mBlockSize)
        EVP_DigestUpdate(mDigest.get(), mRing.get(), mBlockSize - first);
    EVP_DigestFinal_ex(mDigest.get(), digest, &length);
    return FoldDigest(digest);
}

} // namespace Patch
} // namespace Yarro
