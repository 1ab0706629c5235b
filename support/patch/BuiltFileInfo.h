#pragma once
// The plan of one new file: spans in destination order that cover it exactly, each copied from
// the old file (local) or downloaded (remote), with the progress of each. Saved as a
// ".yarroPatchBFI" file, so that a build can resume.

#include "support/allocator/YarroSTL.h"
#include "support/patch/File.h"

#include <cstdint>

namespace Yarro {
namespace Patch {

enum SpanKind : std::uint32_t {
    kSpanLocal = 0,
    kSpanRemote = 1,
};

// As stored: 40 bytes, no gap, little-endian.
struct __attribute__((packed)) BuiltFileSpan {
    std::uint32_t mKind;
    std::uint64_t mSourceStart;
    std::uint64_t mDestinationStart;
    std::uint64_t mCount;
    std::uint64_t mProgress;
    std::uint32_t mReserved;
};
static_assert(sizeof(BuiltFileSpan) == 40, "spans are read as stored");

class BuiltFileInfo {
public:
    static constexpr std::uint64_t kVersion = 1;
    static constexpr std::uint64_t kSaveInterval = 0x6400000;
    static constexpr std::uint64_t kCoalesceGap = 0x10000;
    // Spans keyed by their destination start: inserting a found block costs a look-up, not a walk.
    using SpanMap = YarroSTL::map<std::uint64_t, BuiltFileSpan>;

    // size > 0: one span of `kind` over [0, size); else none.
    void ResetSpans(std::uint32_t kind, std::uint64_t size);
    void AddLocalSpan(std::uint64_t source, std::uint64_t destination, std::uint64_t count);
    void RecomputeTotals();
    // Folds local stretches shorter than `maxGap` between remote spans into the downloads.
    void CoalesceSpans(std::uint64_t maxGap);
    void Clear();
    // Whether a save is due now (forced, 100 MiB built since the last, or a part complete).
    bool IsSaveDue() const;
    void MarkSaved();
    // The end of the last span: the new file's size.
    std::uint64_t CoveredSize() const;

    std::uint64_t mVersion = kVersion;
    YarroSTL::string8 mDestinationPath;
    YarroSTL::string8 mDestinationTempPath;
    YarroSTL::string8 mLocalPath;
    std::uint64_t mLocalFileSize = 0;
    std::uint64_t mLocalTotal = 0;
    std::uint64_t mLocalCopied = 0;
    YarroSTL::string8 mReservedText;
    std::uint64_t mRemoteTotal = 0;
    std::uint64_t mRemoteWritten = 0;
    SpanMap mSpans;
    File FileStreamTemp;
    bool mForceSave = true;
    std::uint64_t mSavedLocalCopied = 0;
    std::uint64_t mSavedRemoteWritten = 0;

private:
    void mergeAround(SpanMap::iterator first, SpanMap::iterator last);
};

} // namespace Patch
} // namespace Yarro
