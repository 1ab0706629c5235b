#include "support/patch/PatchBuilder.h"

#include "support/patch/RollingChecksumReader.h"
#include "support/thread/IRunnable.h"
#include "support/thread/ThreadPool.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace Yarro {
namespace Patch {

namespace {

// Constant-initialised: in place before any static constructor could start a build.
std::mutex gBuiltFileInfoLock;
std::mutex gBuiltFileSpanLock;

struct Candidate {
    std::uint64_t mDestinationOffset;
    std::uint64_t mStrongHash;
};
using CandidateList = absl::InlinedVector<Candidate, 4>;
using WeakIndex = absl::flat_hash_map<std::uint32_t, CandidateList>;

struct Match {
    std::uint64_t mSource;
    std::uint64_t mDestination;
    std::uint64_t mCount;
};

WeakIndex buildIndex(const DiffData& diffData)
{
    WeakIndex index;
    index.reserve(diffData.mSignatures.size());
    for (std::uint64_t i = 0; i < diffData.mSignatures.size(); ++i) {
        const BlockSignature& signature = diffData.mSignatures[i];
        index[std::uint32_t(signature.mWeakChecksum)].push_back(
            {i * diffData.mBlockSize, std::uint64_t(signature.mStrongHash)});
    }
    return index;
}

class GenerateBuiltFileInfoJob : public Thread::IRunnable {
public:
    GenerateBuiltFileInfoJob(const DiffData& diffData, BuiltFileInfo& builtFileInfo, ErrorBase& error,
                             PatchBuilder::GenerateBuiltFileInfoEventCallback* callback, void* context,
                             std::uint64_t start, std::uint64_t end, const WeakIndex& index)
        : mDiffData(diffData)
        , mBuiltFileInfo(builtFileInfo)
        , mError(error)
        , mCallback(callback)
        , mContext(context)
        , mStart(start)
        , mEnd(end)
        , mIndex(index)
    {
    }

    int Run(void*) override
    {
        RollingChecksumReader reader;
        YarroSTL::string8 localPath;
        {
            std::lock_guard<std::mutex> lock(gBuiltFileInfoLock);
            localPath = mBuiltFileInfo.mLocalPath;
        }
        if (!reader.Open(localPath.c_str(), mDiffData.mBlockSize)) {
            std::lock_guard<std::mutex> lock(gBuiltFileInfoLock);
            mBuiltFileInfo.mLocalPath.clear();
            return 0;
        }
        YarroSTL::vector<Match> matches;
        scan(reader, matches);
        if (mCallback) {
            std::lock_guard<std::mutex> lock(gBuiltFileInfoLock);
            mCallback->GenerateBuiltFileInfoEvent(mDiffData, mBuiltFileInfo, mError, mContext,
                                                  reader.WindowOffset() - std::min(mStart, reader.WindowOffset()));
        }
        reader.Close();
        std::lock_guard<std::mutex> lock(gBuiltFileSpanLock);
        for (const Match& match : matches)
            mBuiltFileInfo.AddLocalSpan(match.mSource, match.mDestination, match.mCount);
        return 0;
    }

private:
    // The first candidate with the window's strong hash, or null.
    const Candidate* strongMatch(RollingChecksumReader& reader, const CandidateList& candidates)
    {
        const std::uint64_t strong = reader.Strong();
        for (const Candidate& candidate : candidates) {
            if (candidate.mStrongHash == strong)
                return &candidate;
        }
        return nullptr;
    }

    void scan(RollingChecksumReader& reader, YarroSTL::vector<Match>& matches)
    {
        const std::uint64_t blockSize = mDiffData.mBlockSize;
        reader.ReadWindowAt(mStart);
        int misses = 0;
        while (!reader.AtEnd() && reader.WindowOffset() <= mEnd) {
            const auto found = mIndex.find(reader.Weak());
            if (found != mIndex.end()) {
                if (const Candidate* candidate = strongMatch(reader, found->second)) {
                    const std::uint64_t count =
                        std::min(blockSize, mDiffData.mFileSize - candidate->mDestinationOffset);
                    matches.push_back({reader.WindowOffset(), candidate->mDestinationOffset, count});
                    reader.ReadWindowAt(reader.WindowOffset() + blockSize);
                    misses = 0;
                    continue;
                }
                ++misses;
            }
            if (misses > PatchBuilder::kMaxFruitlessHits) {
                reader.ReadWindowAt(reader.WindowOffset() + blockSize);
                misses = 0;
            } else {
                reader.Roll();
            }
        }
    }

    DiffData mDiffData;
    BuiltFileInfo& mBuiltFileInfo;
    ErrorBase mError;
    PatchBuilder::GenerateBuiltFileInfoEventCallback* mCallback;
    void* mContext;
    std::uint64_t mStart;
    std::uint64_t mEnd;
    const WeakIndex& mIndex;
};

} // namespace

bool PatchBuilder::GenerateBuiltFileInfo(const DiffData& diffData, BuiltFileInfo& builtFileInfo, ErrorBase& error,
                                         GenerateBuiltFileInfoEventCallback* eventCallback, void* context,
                                         Thread::ThreadPool* threadPool)
{
    // 1.
    const WeakIndex index = buildIndex(diffData);
    // 2.
    builtFileInfo.ResetSpans(kSpanRemote, diffData.mFileSize);
    // 3.
    {
        RollingChecksumReader probe;
        if (!probe.Open(builtFileInfo.mLocalPath.c_str(), diffData.mBlockSize)) {
            error.TakeErrorFrom(probe);
            return false;
        }
        builtFileInfo.mLocalFileSize = probe.GetFileSize();
        probe.Close();
    }
    // 4.
    std::unique_ptr<Thread::ThreadPool> ownPool;
    int jobCount = kWorkerThreads;
    if (threadPool) {
        jobCount = std::max(1, threadPool->GetThreadCount());
    } else {
        Thread::ThreadPoolParameters parameters;
        parameters.mInitialCount = kWorkerThreads;
        parameters.mMinCount = kWorkerThreads;
        parameters.mMaxCount = kWorkerThreads;
        parameters.mThreadParameters.mName = "PatchBuilderWorker";
        ownPool.reset(new Thread::ThreadPool(&parameters));
        threadPool = ownPool.get();
    }
    // 5. Neighbouring ranges overlap by one block; the last runs to the end of the old file. A
    // range never starts before the file: with fewer bytes than blocks per job, a start below 0
    // would wrap past its end and leave the rest of the old file unscanned.
    const std::uint64_t blockSize = diffData.mBlockSize;
    const std::uint64_t chunk = diffData.mFileSize / std::uint64_t(jobCount);
    YarroSTL::vector<std::unique_ptr<GenerateBuiltFileInfoJob>> jobs;
    std::uint64_t previousEnd = 0;
    for (int k = 0; k < jobCount; ++k) {
        const std::uint64_t start = k == 0 ? 0 : (previousEnd > blockSize ? previousEnd - blockSize : 0);
        const std::uint64_t limit = std::uint64_t(k + 1) * chunk;
        const std::uint64_t end = k + 1 == jobCount ? ~std::uint64_t(0) : limit - limit % blockSize;
        jobs.emplace_back(new GenerateBuiltFileInfoJob(diffData, builtFileInfo, error, eventCallback, context, start,
                                                       end, index));
        previousEnd = end;
    }
    // 6.
    YarroSTL::vector<int> ids;
    for (auto& job : jobs)
        ids.push_back(threadPool->Begin(job.get(), nullptr));
    for (int id : ids) {
        if (id >= 0)
            threadPool->WaitForJobCompletion(id, Thread::kJobWaitAll, Thread::kTimeoutNone);
    }
    ownPool.reset();
    // 7.
    if (eventCallback)
        eventCallback->GenerateBuiltFileInfoEvent(diffData, builtFileInfo, error, context,
                                                  builtFileInfo.mLocalFileSize);
    // 8.
    if (error.HasError())
        return false;
    builtFileInfo.RecomputeTotals();
    builtFileInfo.CoalesceSpans(BuiltFileInfo::kCoalesceGap);
    return true;
}

} // namespace Patch
} // namespace Yarro
