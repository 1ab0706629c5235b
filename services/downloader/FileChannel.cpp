#include "services/downloader/FileChannel.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "oslayer/MachineRoot.h"
#include "services/common/HttpDate.h"
#include "services/downloader/ContentDownloadError.h"
#include "services/log/Logger.h"
#include "services/platform/PlatformServiceDesktop.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QThreadPool>

#include <chrono>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace Velmar {
namespace Downloader {

namespace {

constexpr qint64 kReaderPiece = 32768;
// How far a reader goes between two looks at its file's name (see AsyncWorker::run).
constexpr qint64 kNameCheckEvery = 1024 * 1024;
constexpr qint64 kFileSyncReadPiece = 8192;
constexpr int kReaderWaitLimitMs = 10000;

void notifyError(const char* tag, const QString& detail)
{
    GetTelemetryInterface()->Metric_ERROR_NOTIFY(tag, detail.toUtf8().constData());
}

std::mutex gReaderPoolsLock;

// The owner starts a reader under this lock and the reader takes it before it touches its channel.
// The pool passes the reader on under Qt's own lock, which ThreadSanitizer cannot see; a flag in
// the channel cannot stand in for it, since the reader's first access to that flag is itself an
// access to memory the owner has just allocated, checked before any ordering the access brings.
std::mutex gReaderHandOver;

// The reader pool of the calling thread: at most two readers, so one session cannot occupy the
// global pool; it goes away with its thread, after its readers have ended.
QThreadPool* readerPool()
{
    thread_local std::unique_ptr<QThreadPool> pool;
    std::lock_guard<std::mutex> lock(gReaderPoolsLock);
    if (!pool) {
        pool = std::make_unique<QThreadPool>();
        pool->setMaxThreadCount(2);
    }
    return pool.get();
}

} // namespace

FileChannel::AsyncWorker::AsyncWorker(FileChannel* channel) : mChannel(channel)
{
    setAutoDelete(false);
}

FileChannel::AsyncWorker::~AsyncWorker() = default;

void FileChannel::AsyncWorker::run()
{
    {
        std::lock_guard<std::mutex> handedOver(gReaderHandOver);
    }
    FileChannel& channel = *mChannel;
    if (channel.IsConnected()) {
        qint64 start = 0;
        qint64 end = 0;
        if (!channel.ParseRange(&start, &end))
            start = end = 0;
        const qint64 rangeLength = end - start;
        qint64 pos = start;
        qint64 nameCheckedAt = -1;
        while (!mStop) {
            if (!channel.IsConnected() || pos >= end)
                break;
            int piece = static_cast<int>(qMin(end - pos, kReaderPiece));
            char* buffer = nullptr;
            channel.NotifyBufferRequested(&piece, &buffer);
            if (buffer) {
                // A medium taken out leaves its file's name gone while the open descriptor would go
                // on reading: the read fails then, as it does on the drive itself. Looked at when
                // the range starts and then once a MiB, not for every piece.
                const bool look = nameCheckedAt < 0 || pos - nameCheckedAt >= kNameCheckEvery;
                if (look)
                    nameCheckedAt = pos;
                if (look && !QFileInfo::exists(channel.mOpenPath)) {
                    notifyError("FileChannelReadDataNotExist", channel.mOpenPath);
                    channel.SetLastError(DownloadError::FileRead);
                    break;
                }
                const qint64 read = channel.mFile.seek(pos) ? channel.mFile.read(buffer, piece) : -1;
                if (read < 0) {
                    channel.SetLastError(MapFileError(channel.mFile.error()));
                    break;
                }
                if (read < piece) {
                    LOG_ERROR << "File " << channel.mUrl.path() << " stream ended prematurely at byte " << (pos + read)
                              << " of expected " << rangeLength;
                    channel.SetLastError(MapFileError(channel.mFile.error()));
                    break;
                }
            }
            pos += piece;
            channel.NotifyDataReceived(piece);
            if (pos < end)
                Services::PlatformService::sleep(0);
        }
    }
    if (mStop)
        channel.closeFile();
    std::lock_guard<std::mutex> lock(mEndLock);
    mRunning = false;
    mEnded.notify_all();
}

bool FileChannel::AsyncWorker::waitEnded(int milliseconds)
{
    std::unique_lock<std::mutex> lock(mEndLock);
    const auto ended = [this] { return !mRunning.load(); };
    if (milliseconds < 0) {
        mEnded.wait(lock, ended);
        return true;
    }
    return mEnded.wait_for(lock, std::chrono::milliseconds(milliseconds), ended);
}

FileChannel::FileChannel() : mReader(this)
{
}

FileChannel::~FileChannel()
{
    // The owner waits for the reader first; should it not have, do not free what it reads.
    mReader.mStop = true;
    mReader.waitEnded(-1);
}

QString FileChannel::GetChannelType() const
{
    return QStringLiteral("file");
}

void FileChannel::closeFile()
{
    mVerb.clear();
    mFile.close();
    mOpenPath.clear();
}

bool FileChannel::Connect()
{
    Disconnect();
    if (mUrl.scheme() == QLatin1String("file")) {
        QString local = mUrl.toLocalFile();
        // "file:///C:/x" reads as "/C:/x" here: the drive path goes through the machine root.
        static const QRegularExpression drivePath(QStringLiteral("^/[A-Za-z]:([/\\\\]|$)"));
        if (drivePath.match(local).hasMatch())
            local.remove(0, 1);
        mLocalPath = QString::fromStdString(oslayer::MapWindowsPath(local.toStdString()));
        if (!mLocalPath.isEmpty()) {
            SetLastError(0);
            mStatusCode = 0;
            ClearResponseHeaders();
            if (!OpenFile()) {
                CloseRequest(false);
                SetLastError(DownloadError::FileOpen);
            } else {
                NotifyConnected();
            }
        }
    }
    return IsConnected();
}

bool FileChannel::IsConnected() const
{
    return mFile.isOpen() && mFile.isReadable();
}

bool FileChannel::OpenFile()
{
    // Checked on the open descriptor, and opened without blocking: a FIFO would wait for a writer.
    const int fd = ::open(QFile::encodeName(mLocalPath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    const bool regular = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (regular) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        if (mFile.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            mOpenPath = mLocalPath;
        else
            ::close(fd);
    } else if (fd >= 0) {
        ::close(fd);
    }
    if (!mFile.isOpen() || !mFile.isReadable()) {
        notifyError("FileChannelOpenFile", mLocalPath);
        SetLastError(MapFileError(regular ? mFile.error() : QFileDevice::OpenError));
        return false;
    }
    mFileSize = mFile.size();
    mProperties.clear();
    mProperties.insert(QStringLiteral("Date"), Services::httpDate(QDateTime::currentDateTimeUtc()));
    const QFileInfo file(mLocalPath);
    if (file.exists()) {
        mProperties.insert(QStringLiteral("Last Modified"), Services::httpDate(file.lastModified().toUTC()));
        mProperties.insert(QStringLiteral("Content-Type"), contentTypeOf(file.fileName()));
    }
    return true;
}

bool FileChannel::ParseRange(qint64* start, qint64* end) const
{
    const QString value = mRequestHeaders.value(QStringLiteral("Range"));
    if (value.isEmpty() || !value.startsWith(QLatin1String("bytes=")))
        return false;
    const QString rest = value.mid(6);
    const int dash = rest.indexOf(QLatin1Char('-'));
    if (dash < 0)
        return false;
    const QString first = rest.left(dash).trimmed();
    const QString last = rest.mid(dash + 1).trimmed();
    *start = first.isEmpty() ? 0 : first.toLongLong();
    if (last.isEmpty()) {
        *end = mFileSize;
    } else {
        const qint64 lastValue = last.toLongLong();
        *end = lastValue == 0 ? 0 : lastValue + 1;
    }
    return true;
}

bool FileChannel::SendRequest(const QString& verb, const QString& path, const QString&, const QByteArray&, int)
{
    // The previous range's reader may still be winding down after its last bytes: the request
    // goes out the moment it ends.
    if (!mReader.waitEnded(kReaderWaitLimitMs)) {
        notifyError("FileChannelSendRequest", QStringLiteral("ThreadExit"));
        LOG_ERROR << "FileChannel::SendRequest() - error thread currently exiting";
        return false;
    }
    mStatusCode = 0;
    ClearResponseHeaders();
    SetLastError(0);
    if (!IsConnected()) {
        notifyError("FileChannelSendRequest", QStringLiteral("NotConnected"));
        SetLastError(DownloadError::FileRead);
        LOG_ERROR << "FileChannel::SendRequest() - error not connected";
        return false;
    }
    applyRequestPath(mUrl, path);
    mVerb = verb.isEmpty() ? QStringLiteral("GET") : verb;
    if (mVerb.compare(QLatin1String("GET"), Qt::CaseInsensitive) != 0
        && mVerb.compare(QLatin1String("HEAD"), Qt::CaseInsensitive) != 0) {
        notifyError("FileChannelSendRequest", QStringLiteral("BadRequest"));
        SetLastError(DownloadError::InvalidDownloadRequest);
        CloseRequest(false);
        return true; // the error stays set for the caller to see
    }
    if (mRequestHeaders.contains(QStringLiteral("Range"))) {
        qint64 start = 0;
        qint64 end = 0;
        const bool parsed = ParseRange(&start, &end);
        if (!parsed || start >= mFileSize || end > mFileSize || start > end || !mFile.seek(start)) {
            notifyError("FileChannelSendRequest", QStringLiteral("InvalidRange"));
            SetLastError(DownloadError::RangeRequestInvalid);
            CloseRequest(false);
            return false;
        }
    }
    BuildResponseHeaders();
    if (mLastError != 0) {
        notifyError("FileChannelSendRequest", QStringLiteral("ResponseHeader=%1").arg(mLastError));
        LOG_ERROR << "FileChannel::SendRequest() - error code " << mLastError;
        return false;
    }
    if (mAsync) {
        mReader.mStop = false;
        // Running from here on, not only once a pool thread picks it up: an owner that sees the
        // channel idle may delete it.
        mReader.mRunning = true;
        std::lock_guard<std::mutex> handOver(gReaderHandOver);
        readerPool()->start(&mReader, 2);
    }
    return true;
}

void FileChannel::BuildResponseHeaders()
{
    for (auto it = mProperties.cbegin(); it != mProperties.cend(); ++it)
        SetResponseHeader(it.key(), it.value());
    qint64 start = 0;
    qint64 end = 0;
    qint64 length = mFileSize;
    if (ParseRange(&start, &end)) {
        SetResponseHeader(QStringLiteral("Content-Range"),
                          QStringLiteral("%1-%2/%3").arg(start).arg(end - 1).arg(mFileSize));
        length = end - start;
    }
    SetResponseHeader(QStringLiteral("Content-Length"), QString::number(length));
}

bool FileChannel::QueryDataAvailable(unsigned* available)
{
    if (available)
        *available = 0;
    if (mOpenPath.isEmpty() || !QFileInfo::exists(mOpenPath)) {
        notifyError("FileChannelQueryDataAvailable", mOpenPath);
        return false;
    }
    if (mVerb.compare(QLatin1String("HEAD"), Qt::CaseInsensitive) == 0)
        return true;
    const qint64 pos = mFile.pos();
    qint64 lo = pos;
    qint64 hi = mFileSize;
    qint64 start = 0;
    qint64 end = 0;
    if (ParseRange(&start, &end)) {
        lo = qMax(start, pos);
        hi = qMin(end, mFileSize);
    }
    hi = qMin(hi, lo + kFileSyncReadPiece);
    if (available)
        *available = static_cast<unsigned>(qMax<qint64>(0, hi - lo));
    return true;
}

bool FileChannel::ReadData(char* buffer, qint64 size, qint64* bytesRead, bool* abort, int)
{
    if (bytesRead)
        *bytesRead = 0;
    if (mOpenPath.isEmpty() || !QFileInfo::exists(mOpenPath)) {
        notifyError("FileChannelReadDataNotExist", mOpenPath);
        return false;
    }
    qint64 wanted = size;
    bool failed = false;
    qint64 piece = 0;
    do {
        unsigned available = 0;
        QueryDataAvailable(&available);
        piece = qMin<qint64>(qMin<qint64>(available, kFileSyncReadPiece), wanted);
        const qint64 read = mFile.read(buffer, piece);
        if (read < 0) {
            failed = true;
        } else if (read > 0) {
            buffer += read;
            wanted -= read;
            if (bytesRead)
                *bytesRead += read;
            NotifyDataReceived(static_cast<int>(read));
        }
    } while (!(abort && *abort) && !failed && piece != 0 && wanted > 0);
    SetLastError(MapFileError(mFile.error()));
    return !(abort && *abort) && !failed && wanted == 0;
}

void FileChannel::CloseRequest(bool)
{
    if (mReader.mRunning) {
        mReader.mStop = true;
        return;
    }
    closeFile();
}

void FileChannel::Disconnect()
{
    CloseRequest(false);
}

bool FileChannel::SetAsync(bool async)
{
    mAsync = async;
    return true;
}

bool FileChannel::IsTransferring() const
{
    return mReader.mRunning;
}

bool FileChannel::IsRequestFinished() const
{
    return false;
}

QString FileChannel::contentTypeOf(const QString& fileName)
{
    static const QHash<QString, QString> types = {
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("tiff"), QStringLiteral("image/tiff")},
        {QStringLiteral("wav"), QStringLiteral("audio/x-wav")},
        {QStringLiteral("mpg"), QStringLiteral("video/mpeg")},
        {QStringLiteral("mpeg"), QStringLiteral("video/mpeg")},
        {QStringLiteral("mpe"), QStringLiteral("video/mpeg")},
        {QStringLiteral("mov"), QStringLiteral("video/quicktime")},
        {QStringLiteral("avi"), QStringLiteral("video/x-msvideo")},
        {QStringLiteral("zip"), QStringLiteral("application/x-zip-compressed")},
        {QStringLiteral("gz"), QStringLiteral("application/x-gzip")},
        {QStringLiteral("html"), QStringLiteral("text/html")},
        {QStringLiteral("htm"), QStringLiteral("text/html")},
        {QStringLiteral("txt"), QStringLiteral("text/plain")},
        {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("rtf"), QStringLiteral("application/rtf")},
    };
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return QStringLiteral("application/octet-stream");
    return types.value(fileName.mid(dot + 1).toLower(), QStringLiteral("application/octet-stream"));
}

int FileChannel::MapFileError(QFileDevice::FileError error)
{
    if (error == QFileDevice::NoError)
        return 0;
    notifyError("FileChannelQFileError", QStringLiteral("QFileError=%1").arg(static_cast<int>(error)));
    switch (error) {
    case QFileDevice::ReadError: return DownloadError::FileRead;
    case QFileDevice::WriteError: return DownloadError::FileWrite;
    case QFileDevice::OpenError: return DownloadError::FileOpen;
    case QFileDevice::TimeOutError: return DownloadError::TimeOut;
    case QFileDevice::PermissionsError: return DownloadError::FilePermission;
    default: return DownloadError::UNKNOWN;
    }
}

} // namespace Downloader
} // namespace Velmar
