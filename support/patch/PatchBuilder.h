#pragma once
// Works out how a new file is built from its old version: scans the old file on a few worker
// threads for the blocks of the new file's signatures, and makes the plan of local and remote
// spans that the caller then copies and downloads.

#include "support/patch/BuiltFileInfo.h"
#include "support/patch/DiffData.h"
#include "support/patch/Error.h"

#include <cstdint>

namespace Yarro {
namespace Thread {
class ThreadPool;
}
namespace Patch {

class PatchBuilder {
public:
    class GenerateBuiltFileInfoEventCallback {
    public:
        // Progress of the scan: bytes of the old file scanned by one job, or the old file's size
        // at the end. Called under the library's result lock, so never twice at once.
        virtual void GenerateBuiltFileInfoEvent(const DiffData& diffData, BuiltFileInfo& builtFileInfo,
                                                ErrorBase& error, void* context, std::uint64_t bytes) = 0;
        virtual ~GenerateBuiltFileInfoEventCallback() = default;
    };

    static constexpr int kWorkerThreads = 4;
    static constexpr int kMaxFruitlessHits = 20;

    // Fills the spans of `builtFileInfo` (whose mLocalPath the caller set) and its old-file size.
    // Fails with the old file's open error, or when `error` already holds one. The callback and
    // the pool may be null; without a pool one of four "PatchBuilderWorker" threads is made.
    static bool GenerateBuiltFileInfo(const DiffData& diffData, BuiltFileInfo& builtFileInfo, ErrorBase& error,
                                      GenerateBuiltFileInfoEventCallback* eventCallback, void* context,
                                      Thread::ThreadPool* threadPool);
};

} // namespace Patch
} // namespace Yarro
