// A ".yarroPatchDiff" file of any bytes, read from memory as the patch builder reads a downloaded
// signature file. An accepted file has one signature per block of the new file, and a block size
// the reader takes; nothing is sized by a count the bytes cannot back.

#include "common/FuzzSupport.h"
#include "support/io/MemoryStream.h"
#include "support/patch/Serializer.h"

#include <vector>

using VelmarFuzz::check;
using namespace Yarro::Patch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    auto* shared = Yarro::IO::MemoryStream::SharedData::Create(bytes.data(), size, false, nullptr, "fuzz");
    auto* stream = new Yarro::IO::MemoryStream(shared, size);
    stream->AddRef();
    DiffData diff;
    Serializer reader;
    if (reader.ReadDiffData(stream, diff)) {
        const std::uint64_t blocks = (diff.mFileSize + diff.mBlockSize - 1) / diff.mBlockSize;
        check(diff.mBlockSize >= DiffData::kMinBlockSize && diff.mBlockSize <= DiffData::kMaxBlockSize &&
                  (diff.mBlockSize & (diff.mBlockSize - 1)) == 0,
              "accepted block size out of range");
        check(diff.mBlockCount == blocks && diff.mSignatures.size() == blocks, "signature count");
        check(diff.mBlockCount * sizeof(BlockSignature) <= size, "more signatures than bytes");
    } else {
        Error error = reader.GetError();
        check(error.mErrorId == kErrorFileRead, "read error id");
        VelmarFuzz::touch(error.GetDescription().c_str());
    }
    stream->Release();
    return 0;
}
