#pragma once
// The channel for "file" URLs: answers GET and HEAD like an HTTP server would (Range, Content-Range,
// Content-Length, Content-Type, Date, Last Modified) and feeds its listeners from a reader on a
// small pool of the owner's thread (asynchronous mode), or lets the caller read synchronously.
//
// Only regular files are opened: a FIFO, device or folder would block or mislead the reader, so it
// fails at Connect with FileOpen, at once. Drive-letter paths ("file:///C:/x") map into the
// machine root.
//
// The owner must not destroy the channel while IsTransferring() answers true.

#include "services/downloader/ChannelInterface.h"

#include <QFile>
#include <QMap>
#include <QRunnable>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace Velmar {
namespace Downloader {

class FileChannel : public ChannelInterface {
public:
    class AsyncWorker : public QRunnable {
    public:
        explicit AsyncWorker(FileChannel* channel);
        void run() override;
        ~AsyncWorker() override;

        // Waits until the reader has ended, at most `milliseconds` (negative: without a limit);
        // true when it has.
        bool waitEnded(int milliseconds);

        FileChannel* mChannel;
        std::atomic<bool> mStop {false};
        std::atomic<bool> mRunning {false};
        // The reader's end, told under the lock: its waiter may destroy the channel right after.
        std::mutex mEndLock;
        std::condition_variable mEnded;
    };

    FileChannel();
    ~FileChannel() override;

    QString GetChannelType() const override;
    bool Connect() override;
    bool IsConnected() const override;
    bool SendRequest(const QString& verb, const QString& path, const QString& text, const QByteArray& body,
                     int timeoutMs) override;
    bool QueryDataAvailable(unsigned* available) override;
    bool ReadData(char* buffer, qint64 size, qint64* bytesRead, bool* abort, int timeoutMs) override;
    void CloseRequest(bool aborted) override;
    void Disconnect() override;
    bool SetAsync(bool async) override;
    bool IsTransferring() const override;
    bool IsRequestFinished() const override;

    bool OpenFile();
    bool ParseRange(qint64* start, qint64* end) const;
    void BuildResponseHeaders();

    // The content type of a file name by its suffix; "application/octet-stream" for any other.
    static QString contentTypeOf(const QString& fileName);
    // The downloader code of a file error (with its telemetry); -4 outside the map.
    static int MapFileError(QFileDevice::FileError error);

private:
    void closeFile();

    QMap<QString, QString> mProperties;
    qint64 mFileSize = 0;
    QString mLocalPath;
    QFile mFile;      // opened from a descriptor, so it keeps no name of its own
    QString mOpenPath; // the open file's path; empty when none is open
    QString mVerb;
    bool mAsync = false;
    AsyncWorker mReader;
};

} // namespace Downloader
} // namespace Velmar
