// Download requests without a session or real workers: the four-slot ring and its reserved last
// slot, completion after the last consume, and the retry rules.
#include "services/downloader/DownloadRequest.h"
#include "services/downloader/DownloadWorker.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Velmar::Downloader;

namespace {

class StubWorker : public DownloadWorker {
public:
    explicit StubWorker(State state) : DownloadWorker(nullptr, DownloadWorkerOptions(), 0, 0) { mState = state; }
    void onConnected(ChannelInterface*) override {}
    void onBufferRequested(ChannelInterface*, int*, char**) override {}
    void onDataReceived(ChannelInterface*, int) override {}
    void onDisconnected(ChannelInterface*) override {}
    void onError(ChannelInterface*, int) override {}
    void setState(State state) { mState = state; }
};

// What a worker does with a chunk: a slot, bytes, into the ready list, the bytes counted, and the
// notice flag raised when the owner can take something. Fails the test when no slot may be taken.
void deliver(DownloadRequest& request, int sequence, int size)
{
    ASSERT_TRUE(request.canAcceptChunk(sequence)) << sequence;
    DownloadRequest::ChunkSlot* slot = request.takeFreeChunk(sequence);
    ASSERT_NE(slot, nullptr);
    slot->data.Create(static_cast<unsigned>(size));
    for (int i = 0; i < size; ++i)
        slot->data.SetAt(static_cast<unsigned>(i), static_cast<unsigned char>(sequence));
    request.queueReadyChunk(slot);
    request.setResult(request.bytesReceived() + size, true, false, 0, 0);
    if (request.isChunkAvailable() && !request.isNotificationPending())
        request.setNotificationPending(true);
}

// The owner's loop: takes every chunk that is ready, in order; returns their sequences.
std::vector<int> consumeReady(DownloadRequest& request)
{
    std::vector<int> seen;
    while (request.isChunkAvailable()) {
        MemBuffer* data = request.chunkData();
        seen.push_back(data->GetBufferPtr()[0]);
        request.chunkConsumed();
    }
    return seen;
}

} // namespace

TEST(DownloadRequest, NewRequestHasFourFreeSlotsAndNoChunk)
{
    DownloadRequest request(nullptr, 100, 50); // an invalid range is kept all the same
    EXPECT_EQ(request.length(), -50);
    EXPECT_FALSE(request.isChunkAvailable());
    EXPECT_EQ(request.chunkData(), nullptr);
    EXPECT_TRUE(request.chunkDiagnosticInfo().isNull());
    request.chunkConsumed(); // nothing to take back: harmless
    EXPECT_FALSE(request.isComplete());
    DownloadRequest later(nullptr, 0, 1);
    EXPECT_GT(later.id(), request.id());
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(request.takeFreeChunk(i), nullptr);
    EXPECT_EQ(request.takeFreeChunk(4), nullptr);
    EXPECT_FALSE(request.canAcceptChunk(-1));
}

TEST(DownloadRequest, LastFreeSlotIsKeptForTheNextExpectedChunk)
{
    DownloadRequest request(nullptr, 0, 400);
    // Three out-of-order chunks fill three slots; nothing is available to the owner yet.
    deliver(request, 3, 100);
    deliver(request, 2, 100);
    deliver(request, 1, 100);
    EXPECT_FALSE(request.isChunkAvailable());
    EXPECT_FALSE(request.isNotificationPending());
    EXPECT_FALSE(request.canAcceptChunk(4));
    EXPECT_FALSE(request.canAcceptChunk(5));
    EXPECT_TRUE(request.canAcceptChunk(-1)); // a slot is free, just not for them
    EXPECT_TRUE(request.canAcceptChunk(0));

    deliver(request, 0, 100);
    EXPECT_TRUE(request.isNotificationPending()); // one notice out, for chunk 0
    request.setAllDataReceived(true);
    // Consuming 0 finds 1 ready: the notice stays pending (the session would be told again).
    request.chunkConsumed();
    EXPECT_TRUE(request.isNotificationPending());
    EXPECT_FALSE(request.isComplete());
    EXPECT_EQ(consumeReady(request), (std::vector<int> { 1, 2, 3 }));
    EXPECT_FALSE(request.isNotificationPending());
    EXPECT_TRUE(request.isComplete()); // only once the last chunk is taken
}

TEST(DownloadRequest, WithOneSlotLeftAndNothingReadyOnlyTheNextExpectedChunkGetsIt)
{
    DownloadRequest request(nullptr, 0, 400);
    // Three slots in workers' hands (taken, not yet queued).
    for (int sequence = 0; sequence < 3; ++sequence)
        ASSERT_NE(request.takeFreeChunk(sequence), nullptr);
    EXPECT_TRUE(request.canAcceptChunk(0));
    EXPECT_FALSE(request.canAcceptChunk(3));
}

TEST(DownloadRequest, NotCompleteWhileDataWaitsForTheOwner)
{
    DownloadRequest request(nullptr, 0, 200);
    deliver(request, 0, 100);
    deliver(request, 1, 100);
    request.setAllDataReceived(true);
    EXPECT_FALSE(request.isComplete());
    request.chunkConsumed();
    EXPECT_FALSE(request.isComplete());
    request.chunkConsumed();
    EXPECT_TRUE(request.isComplete());
}

TEST(DownloadRequest, RetryDropsQueuedChunksAndResumesBehindTheConsumedBytes)
{
    DownloadRequest request(nullptr, 1000, 1800); // eight chunks of 100
    for (int sequence = 0; sequence < 3; ++sequence) {
        request.nextChunkSequence();
        deliver(request, sequence, 100);
        request.chunkConsumed();
    }
    for (int sequence = 3; sequence < 6; ++sequence) {
        request.nextChunkSequence();
        deliver(request, sequence, 100);
    }
    request.chunkConsumed(); // chunk 3 taken; 4 and 5 still queued
    request.setNotificationPending(false);
    EXPECT_EQ(request.bytesReceived(), 600);

    StubWorker worker(DownloadWorker::Error);
    request.addWorker(&worker);
    EXPECT_TRUE(request.retrySingle(&worker));
    EXPECT_EQ(request.bytesReceived(), 400);
    EXPECT_EQ(request.resumePoint(), 400);
    EXPECT_EQ(request.remainingBytes(), 400);
    EXPECT_EQ(request.workerCount(), 0);
    EXPECT_EQ(request.retryCount(), 1);
    EXPECT_FALSE(request.isRetryPending());
    EXPECT_TRUE(request.isSubmitted());
    EXPECT_FALSE(request.isChunkAvailable());
    // Sequences start again at the next chunk the owner expects.
    EXPECT_EQ(request.nextChunkSequence(), 4);
    EXPECT_TRUE(request.canAcceptChunk(4));
}

TEST(DownloadRequest, ThreeRetriesInAllThenRefused)
{
    DownloadRequest request(nullptr, 0, 100);
    StubWorker worker(DownloadWorker::Error);
    request.setError(0x30010, 0);

    EXPECT_TRUE(request.retrySingle(&worker));
    EXPECT_EQ(request.errorType(), 0);
    EXPECT_TRUE(request.retryFromCluster(true));
    EXPECT_TRUE(request.retrySingle(&worker));
    EXPECT_EQ(request.retryCount(), 3);
    EXPECT_FALSE(request.retryFromCluster(false));

    request.addWorker(&worker);
    EXPECT_FALSE(request.retrySingle(&worker)); // the fourth failure
    EXPECT_TRUE(request.isFailed());
    EXPECT_EQ(request.workerCount(), 0);
    EXPECT_EQ(request.retryCount(), 3);
}

TEST(DownloadRequest, RetryWaitsForTheOwnerAndForRunningWorkers)
{
    DownloadRequest request(nullptr, 0, 200);
    StubWorker stopped(DownloadWorker::Error);
    StubWorker running(DownloadWorker::Receiving);
    request.addWorker(&stopped);
    request.addWorker(&running);
    request.addWorker(&running);
    EXPECT_EQ(request.workerCount(), 2);

    EXPECT_TRUE(request.retrySingle(&stopped));
    EXPECT_TRUE(request.isRetryPending());
    EXPECT_EQ(request.retryCount(), 0); // not decided yet

    running.setState(DownloadWorker::Received);
    deliver(request, 0, 100); // data waits for the owner
    EXPECT_TRUE(request.retrySingle(&stopped));
    EXPECT_EQ(request.retryCount(), 0);

    request.chunkConsumed();
    EXPECT_TRUE(request.retrySingle(&stopped));
    EXPECT_EQ(request.retryCount(), 1);
}

TEST(DownloadRequest, AllDataReceivedStopsEveryAttachedWorker)
{
    DownloadRequest request(nullptr, 0, 100);
    StubWorker a(DownloadWorker::Receiving);
    StubWorker b(DownloadWorker::Ready);
    request.addWorker(&a);
    request.addWorker(&b);
    EXPECT_TRUE(request.removeWorker(&b));
    request.addWorker(&b);
    request.setAllDataReceived(true);
    EXPECT_EQ(a.state(), DownloadWorker::RequestComplete);
    EXPECT_EQ(b.state(), DownloadWorker::RequestComplete);
    EXPECT_TRUE(request.hasWorker(&a));
    request.addWorker(nullptr);
    EXPECT_FALSE(request.hasWorker(&a));
    EXPECT_FALSE(request.removeWorker(&a));
}
