#pragma once
// A window of one block sliding over an old file: the rsync weak checksum rolled a byte at a time,
// the folded MD5 of the window on demand, and jumps to a whole fresh block.

#include "support/patch/File.h"

#include <openssl/evp.h>

#include <cstdint>
#include <memory>

namespace Yarro {
namespace Patch {

// The rsync checksum of `length` bytes: b·2^16 + a, a = Σ x, b = Σ (length − i)·x, both mod 2^16.
std::uint32_t WeakChecksum(const std::uint8_t* data, std::uint64_t length);
// MD5 of the bytes, byte i of the result = digest[i] XOR digest[i + 8], read little-endian.
std::uint64_t FoldDigest(const std::uint8_t digest[16]);

class RollingChecksumReader : public ErrorBase {
public:
    static constexpr std::uint64_t kReadBufferSize = 8192;
    static constexpr std::uint64_t kCacheSize = 0x8000;

    RollingChecksumReader();
    ~RollingChecksumReader();
    RollingChecksumReader(const RollingChecksumReader&) = delete;
    RollingChecksumReader& operator=(const RollingChecksumReader&) = delete;

    // `blockSize` a power of two.
    bool Open(const char* path, std::uint64_t blockSize);
    void Close();
    std::uint64_t GetFileSize() { return mFile.GetSize(); }

    // The window at `offset`, read whole (a short read padded with zeros); an empty read ends the
    // scan.
    void ReadWindowAt(std::uint64_t offset);
    // The window one byte on; the scan ends when no byte follows.
    void Roll();
    bool AtEnd() const { return mEnd; }
    std::uint64_t WindowOffset() const { return mWindowOffset; }
    std::uint32_t Weak() const { return (std::uint32_t(mB) << 16) | mA; }
    std::uint64_t Strong();

private:
    bool nextByte(std::uint8_t& byte);

    std::unique_ptr<std::uint8_t[]> mRing; // 2 × block size
    std::uint64_t mWindowStart = 0;         // index of the window's first byte in the ring
    File mFile;
    std::uint64_t mBlockSize = 0;
    unsigned mBlockShift = 0;
    std::uint64_t mWindowOffset = 0;
    std::uint16_t mA = 0;
    std::uint16_t mB = 0;
    std::unique_ptr<std::uint8_t[]> mCache;
    std::uint64_t mCacheFill = 0;
    std::uint64_t mCacheIndex = 0;
    bool mEnd = false;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> mDigest;
};

} // namespace Patch
} // namespace Yarro
