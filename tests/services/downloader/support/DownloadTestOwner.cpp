#include "DownloadTestOwner.h"

#include "services/downloader/IDownloadRequest.h"
#include "services/downloader/IDownloadSession.h"
#include "services/downloader/MemBuffer.h"

#include <chrono>
#include <cstring>

using Velmar::Downloader::IDownloadRequest;

namespace DownloaderTest {

DownloadTestOwner::DownloadTestOwner(Velmar::Downloader::IDownloadSession* session) : mSession(session)
{
    mThread.setObjectName(QStringLiteral("Download test owner"));
    moveToThread(&mThread);
    // Its start told under our own lock: Qt's own hand-overs are invisible to ThreadSanitizer.
    connect(
        &mThread, &QThread::started, this,
        [this] {
            std::lock_guard<std::mutex> lock(mLock);
            mThreadStarted = true;
            mChanged.notify_all();
        },
        Qt::DirectConnection);
    connect(
        &mThread, &QThread::finished, this,
        [this] {
            std::lock_guard<std::mutex> lock(mLock);
            mThreadFinished = true;
            mChanged.notify_all();
        },
        Qt::DirectConnection);
    mThread.start();
    {
        std::unique_lock<std::mutex> lock(mLock);
        mChanged.wait(lock, [this] { return mThreadStarted; });
    }
    using Session = Velmar::Downloader::IDownloadSession;
    connect(session, &Session::requestChunkAvailable, this, &DownloadTestOwner::onChunkAvailable,
            Qt::QueuedConnection);
    connect(session, &Session::requestError, this, &DownloadTestOwner::onRequestError, Qt::QueuedConnection);
    connect(session, &Session::requestPostponed, this, &DownloadTestOwner::onRequestPostponed, Qt::QueuedConnection);
    connect(session, &Session::shutdownComplete, this, &DownloadTestOwner::onShutdown, Qt::QueuedConnection);
}

DownloadTestOwner::~DownloadTestOwner()
{
    disconnect(mSession, nullptr, this, nullptr);
    mThread.quit();
    // QThread::wait orders nothing that ThreadSanitizer sees: the thread's last word is under the lock.
    {
        std::unique_lock<std::mutex> lock(mLock);
        mChanged.wait(lock, [this] { return mThreadFinished; });
    }
    mThread.wait();
}

void DownloadTestOwner::start(qint64 first, qint64 total, qint64 requestSize, int groups, const QString& outputPath)
{
    std::unique_lock<std::mutex> lock(mLock);
    mPlan = {first, total, requestSize, groups, outputPath};
    mPlanned = false;
    QMetaObject::invokeMethod(this, "startOnOwnThread", Qt::QueuedConnection);
    mChanged.wait(lock, [this] { return mPlanned; });
}

void DownloadTestOwner::startOnOwnThread()
{
    Plan plan;
    {
        std::lock_guard<std::mutex> lock(mLock);
        plan = mPlan;
    }
    const qint64 first = plan.first;
    const qint64 total = plan.total;
    const qint64 requestSize = plan.requestSize;
    const int groups = plan.groups;
    const QString outputPath = plan.outputPath;
    mFirst = first;
    if (!outputPath.isEmpty()) {
        mOutput.setFileName(outputPath);
        mOutput.open(QIODevice::ReadWrite | QIODevice::Truncate);
    } else {
        mData = QByteArray(static_cast<int>(total), '\0');
    }
    for (qint64 at = first; at < first + total; at += requestSize)
        mOrder.append(mSession->createRequest(at, qMin(at + requestSize, first + total)));
    // Each group a stretch of the source in order.
    const int count = qMax(groups, 1);
    const int perGroup = qMax((mOrder.size() + count - 1) / count, 1);
    QVector<QVector<RequestId>> byGroup(count);
    for (int i = 0; i < mOrder.size(); ++i)
        byGroup[i / perGroup].append(mOrder.at(i));
    mOpen = mOrder.size();
    {
        std::lock_guard<std::mutex> lock(mLock);
        mIds = mOrder;
        mPlanned = true;
        mChanged.notify_all();
    }
    for (int group = 0; group < byGroup.size(); ++group)
        if (!byGroup.at(group).isEmpty())
            mSession->submitRequests(byGroup.at(group), group + 1, true);
    finishIfDone();
}

void DownloadTestOwner::setConsuming(bool consuming)
{
    {
        std::lock_guard<std::mutex> lock(mLock);
        mConsuming = consuming;
    }
    QMetaObject::invokeMethod(this, "takeAvailable", Qt::QueuedConnection);
}

void DownloadTestOwner::onChunkAvailable(RequestId id)
{
    take(id);
    finishIfDone();
}

void DownloadTestOwner::takeAvailable()
{
    for (const RequestId id : qAsConst(mOrder))
        take(id);
    finishIfDone();
}

void DownloadTestOwner::take(RequestId id)
{
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (!mConsuming)
            return;
    }
    IDownloadRequest* request = mSession->getRequest(id);
    if (!request || mClosed.contains(id))
        return;
    // A request's chunks come in their order; each is written where it belongs in the source.
    while (request->isChunkAvailable()) {
        Velmar::Downloader::MemBuffer* chunk = request->chunkData();
        const char* bytes = chunk ? reinterpret_cast<const char*>(chunk->GetBufferPtr()) : nullptr;
        const qint64 size = chunk ? chunk->TotalSize() : 0;
        const qint64 offset = request->rangeStart() + mTaken.value(id) - mFirst;
        if (mOutput.isOpen()) {
            mOutput.seek(offset);
            mOutput.write(bytes, size);
        } else if (size > 0) {
            std::memcpy(mData.data() + offset, bytes, static_cast<size_t>(size));
        }
        mTaken[id] += size;
        {
            std::lock_guard<std::mutex> lock(mLock);
            mBytesTaken += size;
        }
        request->chunkConsumed();
    }
    if (mTaken.value(id) >= request->length()) {
        mClosed.insert(id);
        --mOpen;
        mSession->closeRequest(id);
    }
}

void DownloadTestOwner::setHashing(bool hashing)
{
    std::lock_guard<std::mutex> lock(mLock);
    mHashing = hashing;
}

void DownloadTestOwner::finishIfDone()
{
    if (mOpen > 0)
        return;
    bool hashing = true;
    {
        std::lock_guard<std::mutex> lock(mLock);
        hashing = mHashing;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hashing) {
        mOutput.close();
    } else if (mOutput.isOpen()) {
        mOutput.seek(0);
        hash.addData(&mOutput);
        mOutput.close();
    } else {
        hash.addData(mData);
    }
    std::lock_guard<std::mutex> lock(mLock);
    mDigest = hash.result().toHex();
    mFinished = true;
    mChanged.notify_all();
}

void DownloadTestOwner::onRequestError(RequestId id, qint32 type, qint32 code)
{
    std::lock_guard<std::mutex> lock(mLock);
    mFailures.append({id, type, code});
    mChanged.notify_all();
}

void DownloadTestOwner::onRequestPostponed(RequestId id)
{
    std::lock_guard<std::mutex> lock(mLock);
    mPostponed.append(id);
    mChanged.notify_all();
}

void DownloadTestOwner::onShutdown()
{
    std::lock_guard<std::mutex> lock(mLock);
    mShutdown = true;
    mChanged.notify_all();
}

bool DownloadTestOwner::waitFinished(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mLock);
    return mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return mFinished || !mFailures.isEmpty(); });
}

bool DownloadTestOwner::waitShutdown(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mLock);
    return mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return mShutdown; });
}

QByteArray DownloadTestOwner::sha256Hex() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mDigest;
}

qint64 DownloadTestOwner::bytesTaken() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mBytesTaken;
}

QVector<DownloadTestOwner::RequestFailure> DownloadTestOwner::failures() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mFailures;
}

QVector<RequestId> DownloadTestOwner::postponed() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mPostponed;
}

QVector<RequestId> DownloadTestOwner::requestIds() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mIds;
}

} // namespace DownloaderTest
