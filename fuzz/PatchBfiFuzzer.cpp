// A ".yarroPatchBFI" file of any bytes, read from memory as a build resumes from it. An accepted
// record tiles its file from 0 without gap or overlap, agrees with its header and writes back as
// the same bytes; a refused one is cleared.

#include "common/FuzzSupport.h"
#include "support/io/MemoryStream.h"
#include "support/patch/Serializer.h"

#include <cstring>
#include <vector>

using VelmarFuzz::check;
using namespace Yarro::Patch;

namespace {
Yarro::IO::MemoryStream* over(std::vector<uint8_t>& bytes)
{
    auto* shared = Yarro::IO::MemoryStream::SharedData::Create(bytes.data(), bytes.size(), false, nullptr, "fuzz");
    auto* stream = new Yarro::IO::MemoryStream(shared, bytes.size());
    stream->AddRef();
    return stream;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    Yarro::IO::MemoryStream* stream = over(bytes);
    BuiltFileInfo info;
    Serializer reader;
    if (reader.ReadBuiltFileInfo(stream, info)) {
        std::uint64_t next = 0;
        std::uint64_t local = 0;
        std::uint64_t remote = 0;
        for (const auto& entry : info.mSpans) {
            const BuiltFileSpan& span = entry.second;
            check(span.mDestinationStart == next && span.mProgress <= span.mCount, "spans do not tile");
            next += span.mCount;
            (span.mKind == kSpanLocal ? local : remote) += span.mCount;
        }
        check(local == info.mLocalTotal && remote == info.mRemoteTotal, "totals");
        const std::uint64_t used = std::uint64_t(stream->GetPosition());
        std::vector<uint8_t> out(size);
        Yarro::IO::MemoryStream* target = over(out);
        Serializer writer;
        check(writer.WriteBuiltFileInfo(target, info), "write back");
        check(std::uint64_t(target->GetPosition()) == used && std::memcmp(out.data(), data, used) == 0,
              "written back differently");
        target->Release();
    } else {
        check(info.mSpans.empty() && info.mLocalPath.empty() && info.mLocalCopied == 0, "refused but not cleared");
    }
    stream->Release();
    return 0;
}
