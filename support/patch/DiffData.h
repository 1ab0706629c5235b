#pragma once
// The block signatures of a new file: what a ".yarroPatchDiff" file holds.

#include "support/allocator/YarroSTL.h"

#include <cstdint>

namespace Yarro {
namespace Patch {

// As stored: 12 bytes, no gap, little-endian.
struct __attribute__((packed)) BlockSignature {
    std::uint32_t mWeakChecksum;
    std::uint64_t mStrongHash;
};
static_assert(sizeof(BlockSignature) == 12, "block signatures are read as stored");

class DiffData {
public:
    static constexpr std::uint64_t kDefaultVersion = 0x1000000000000001ull;
    static constexpr std::uint64_t kMinBlockSize = 256;
    static constexpr std::uint64_t kMaxBlockSize = 0x1000000;

    void Clear();

    std::uint64_t mVersion = kDefaultVersion;
    std::uint64_t mFileSize = 0;
    std::uint8_t mDigest[16] = {};
    std::uint64_t mBlockCount = 0;
    std::uint64_t mBlockSize = 0;
    YarroSTL::vector<BlockSignature> mSignatures;
};

} // namespace Patch
} // namespace Yarro
