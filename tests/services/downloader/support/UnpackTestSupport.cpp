#include "UnpackTestSupport.h"

#include "RestTestSupport.h"

#include <QDirIterator>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <random>

#include <zlib.h>

namespace UnpackTest {

using namespace Velmar::Downloader;

namespace {
constexpr std::chrono::seconds kSignalWait(60);
}

ServiceScope::ServiceScope()
{
    RestTest::prepareMachine();
    UnpackService::init();
}

ServiceScope::~ServiceScope()
{
    UnpackService::release();
}

StreamEvents::StreamEvents(IUnpackStream* stream)
{
    QObject::connect(
        stream, &IUnpackStream::UnpackFileChunkProcessed, stream,
        [this](UnpackStreamFileId id, qint64 consumed, qint64 written, bool complete) {
            std::lock_guard<std::mutex> lock(mLock);
            mProcessed.push_back({id, consumed, written, complete});
            mChanged.notify_all();
        },
        Qt::DirectConnection);
    QObject::connect(
        stream, &IUnpackStream::UnpackFileError, stream,
        [this](UnpackStreamFileId id, DownloadErrorInfo error) {
            std::lock_guard<std::mutex> lock(mLock);
            mErrors.push_back({id, error});
            mChanged.notify_all();
        },
        Qt::DirectConnection);
}

bool StreamEvents::waitForSignals(size_t count)
{
    std::unique_lock<std::mutex> lock(mLock);
    return mChanged.wait_for(lock, kSignalWait, [&] { return mProcessed.size() + mErrors.size() >= count; });
}

std::vector<Processed> StreamEvents::processed() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mProcessed;
}

std::vector<Failed> StreamEvents::errors() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mErrors;
}

size_t StreamEvents::total() const
{
    std::lock_guard<std::mutex> lock(mLock);
    return mProcessed.size() + mErrors.size();
}

bool feed(IUnpackStream* stream, StreamEvents& events, UnpackStreamFileId id, const QByteArray& chunk)
{
    const size_t before = events.total();
    const size_t errorsBefore = events.errors().size();
    stream->processFileChunk(id, const_cast<char*>(chunk.constData()), static_cast<quint32>(chunk.size()), {});
    if (!events.waitForSignals(before + 1))
        return false;
    return events.errors().size() == errorsBefore;
}

bool feedInChunks(IUnpackStream* stream, StreamEvents& events, UnpackStreamFileId id, const QByteArray& data,
                  const std::vector<int>& sizes)
{
    int at = 0;
    for (size_t i = 0; at < data.size(); ++i) {
        const int n = sizes.empty() ? data.size() - at : std::min(sizes[i % sizes.size()], data.size() - at);
        if (!feed(stream, events, id, data.mid(at, n)))
            return false;
        at += n;
    }
    return true;
}

QByteArray rawDeflate(const QByteArray& data, int level)
{
    z_stream s {};
    deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&s, uLong(data.size()))), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    s.avail_in = uInt(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(out.size());
    deflate(&s, Z_FINISH);
    out.resize(int(s.total_out));
    deflateEnd(&s);
    return out;
}

quint32 crcOf(const QByteArray& data)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

QByteArray wordText(int size, int seed)
{
    std::mt19937 rng(seed);
    static const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n", "lorem ", "ipsum "};
    QByteArray out;
    while (out.size() < size)
        out += words[rng() % 6];
    out.truncate(size);
    return out;
}

quint16 dosDate(int year, int month, int day)
{
    return static_cast<quint16>(((year - 1980) << 9) | (month << 5) | day);
}

quint16 dosTime(int hour, int minute, int second)
{
    return static_cast<quint16>((hour << 11) | (minute << 5) | (second / 2));
}

std::vector<std::pair<std::string, QByteArray>> treeOf(const std::string& folder)
{
    std::vector<std::pair<std::string, QByteArray>> tree;
    const QString base = QString::fromStdString(folder);
    QDirIterator it(base, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QByteArray content;
        if (info.isSymLink())
            content = "link:" + info.symLinkTarget().toUtf8();
        else if (info.isFile()) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                content = file.readAll();
        } else
            content = "dir";
        tree.emplace_back(path.mid(base.size()).toStdString(), content);
    }
    std::sort(tree.begin(), tree.end());
    return tree;
}

} // namespace UnpackTest
