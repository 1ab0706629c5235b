#pragma once
// A download session's owner for tests and benchmarks, as the content package code connects to a
// session: every session signal reaches it queued on a thread of its own. It cuts a range of the
// source into requests, submits them into priority groups one stretch each, takes every chunk as
// it is announced (a request's chunks in their order) and puts it where it belongs in the range,
// in memory or in a file, closes each request once its last byte is taken, records every request
// error, and at the end hashes the whole range with SHA-256.
//
// Any thread may start it, wait for it and read its results; they are guarded by its lock.

#include "services/downloader/RequestId.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QThread>
#include <QVector>

#include <condition_variable>
#include <mutex>

namespace Velmar {
namespace Downloader {
class IDownloadSession;
}
} // namespace Velmar

namespace DownloaderTest {

class DownloadTestOwner : public QObject {
    Q_OBJECT

public:
    struct RequestFailure {
        RequestId id = -1;
        qint32 type = 0;
        qint32 code = 0;
    };

    explicit DownloadTestOwner(Velmar::Downloader::IDownloadSession* session);
    ~DownloadTestOwner() override;

    // Requests over [first, first + total) of `requestSize` bytes (the last one shorter), submitted
    // in order into the groups 1..groups, each group one stretch of the range; chunks written to
    // `outputPath` when given.
    void start(qint64 first, qint64 total, qint64 requestSize, int groups, const QString& outputPath = QString());
    // Without the hash at the end (benchmarks time the transfer alone); before start.
    void setHashing(bool hashing);
    // An owner that stops taking chunks (and resumes when set again).
    void setConsuming(bool consuming);
    // Until every byte was taken or a request failed for good; false when the time ran out.
    bool waitFinished(int timeoutMs);
    // Until the session's shutdown has completed.
    bool waitShutdown(int timeoutMs);

    QByteArray sha256Hex() const;
    qint64 bytesTaken() const;
    QVector<RequestFailure> failures() const;
    QVector<RequestId> postponed() const;
    QVector<RequestId> requestIds() const;

private:
    struct Plan {
        qint64 first = 0;
        qint64 total = 0;
        qint64 requestSize = 0;
        int groups = 0;
        QString outputPath;
    };

    Q_INVOKABLE void startOnOwnThread();
    Q_INVOKABLE void takeAvailable();
    void take(RequestId id);
    void onChunkAvailable(RequestId id);
    void onRequestError(RequestId id, qint32 type, qint32 code);
    void onRequestPostponed(RequestId id);
    void onShutdown();
    void finishIfDone();

    Velmar::Downloader::IDownloadSession* mSession;
    QThread mThread;
    QFile mOutput;
    // Owner-thread state.
    QVector<RequestId> mOrder;
    QMap<RequestId, qint64> mTaken; // bytes taken per request
    QSet<RequestId> mClosed;
    int mOpen = 0;
    qint64 mFirst = 0;
    QByteArray mData; // the range, when it goes to no file

    mutable std::mutex mLock;
    std::condition_variable mChanged;
    QByteArray mDigest;
    qint64 mBytesTaken = 0;
    bool mConsuming = true;
    bool mHashing = true;
    bool mFinished = false;
    bool mShutdown = false;
    bool mThreadStarted = false;
    bool mThreadFinished = false;
    Plan mPlan;
    bool mPlanned = false;
    QVector<RequestFailure> mFailures;
    QVector<RequestId> mPostponed;
    QVector<RequestId> mIds;
};

} // namespace DownloaderTest
