#include "support/patch/DiffData.h"

#include <cstring>

namespace Yarro {
namespace Patch {

void DiffData::Clear()
{
    mVersion = 0;
    mFileSize = 0;
    std::memset(mDigest, 0, sizeof mDigest);
    mBlockCount = 0;
    mBlockSize = 0;
    YarroSTL::vector<BlockSignature>().swap(mSignatures);
}

} // namespace Patch
} // namespace Yarro
