// The file channel: answers like an HTTP server for local files (ranges, HEAD, the descriptive
// headers), its reader on the owner's pool, synchronous reads, and the files it refuses at once.
#include "DownloaderTestSupport.h"

#include "services/downloader/ContentDownloadError.h"
#include "services/downloader/FileChannel.h"
#include "services/log/LogMsgType.h"
#include "helpers/HttpTestServer.h"
#include "helpers/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace Velmar::Downloader;
using VelmarTest::patternBytes;

namespace {

constexpr qint64 kGiB = 1024LL * 1024 * 1024;

// Collects what the reader delivers, and on which threads.
class CollectingSpy : public ChannelSpy {
public:
    explicit CollectingSpy(int capacity) : mBuffer(capacity, '\0') {}
    void onConnected(ChannelInterface*) override { ++mConnected; }
    void onDisconnected(ChannelInterface*) override {}
    void onError(ChannelInterface*, int) override {}
    void onBufferRequested(ChannelInterface*, int* size, char** buffer) override
    {
        std::lock_guard<std::mutex> lock(mLock);
        mThreads.insert(std::this_thread::get_id());
        const int remaining = mBuffer.size() - mReceived;
        *size = qMin(*size, remaining);
        *buffer = mBuffer.data() + mReceived;
    }
    void onDataReceived(ChannelInterface*, int bytes) override
    {
        std::lock_guard<std::mutex> lock(mLock);
        mReceived += bytes;
        ++mPieces;
    }
    QByteArray received()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mBuffer.left(mReceived);
    }
    std::set<std::thread::id> threads()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mThreads;
    }
    int mConnected = 0;
    int mPieces = 0;

private:
    std::mutex mLock;
    QByteArray mBuffer;
    int mReceived = 0;
    std::set<std::thread::id> mThreads;
};

// The reader ends by itself; wait for it as an owner does (bounded, no fixed pause).
bool waitIdle(const FileChannel& channel)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (channel.IsTransferring()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

class FileChannelTest : public ::testing::Test {
protected:
    void SetUp() override { mDir = QString::fromStdString(VelmarTest::makeTempDir()); }

    QString writeFile(const QString& name, const QByteArray& content)
    {
        const QString path = mDir + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        return path;
    }

    static std::unique_ptr<FileChannel> connected(const QString& path, bool async = true)
    {
        auto channel = std::make_unique<FileChannel>();
        EXPECT_TRUE(channel->SetUrl(QUrl::fromLocalFile(path).toString()));
        channel->SetAsync(async);
        EXPECT_TRUE(channel->Connect()) << path.toStdString();
        return channel;
    }

    QString mDir;
};

} // namespace

TEST_F(FileChannelTest, RangesAnswerAsAnHttpServerWould)
{
    const QString path = writeFile("source.bin", patternBytes(0, 1000));
    struct Case {
        const char* range; // null: no Range header
        bool accepted;
        QByteArray contentRange; // null: none
        QByteArray contentLength;
        QByteArray delivered;
    };
    const Case cases[] = {
        { "bytes=0-99", true, "0-99/1000", "100", patternBytes(0, 100) },
        { "bytes=500-", true, "500-999/1000", "500", patternBytes(500, 500) },
        { "bytes=0-0", true, "0--1/1000", "0", {} }, // a last offset of 0 is the exclusive end 0
        { "bytes=990-999", true, "990-999/1000", "10", patternBytes(990, 10) },
        { "bytes=1000-1999", false, {}, {}, {} },
        { "bytes=900-1000", false, {}, {}, {} },
        { "items=0-9", false, {}, {}, {} },
        { nullptr, true, {}, "1000", {} }, // the whole length, nothing read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range ? c.range : "no range");
        auto channel = connected(path);
        if (c.range)
            channel->SetRequestHeader("Range", c.range);
        CollectingSpy spy(1000);
        channel->AddSpy(&spy);
        EXPECT_EQ(channel->SendRequest("GET", "", "", {}, 0), c.accepted);
        ASSERT_TRUE(waitIdle(*channel));
        if (!c.accepted) {
            EXPECT_EQ(channel->GetLastError(), DownloadError::RangeRequestInvalid);
            continue;
        }
        EXPECT_EQ(channel->GetLastError(), 0);
        EXPECT_EQ(channel->HasResponseHeader("Content-Range"), !c.contentRange.isNull());
        EXPECT_EQ(channel->GetResponseHeader("Content-Range"), QString::fromLatin1(c.contentRange));
        EXPECT_EQ(channel->GetResponseHeader("Content-Length"), QString::fromLatin1(c.contentLength));
        EXPECT_EQ(spy.received(), c.delivered);
        EXPECT_EQ(channel->GetResponseHeader("Content-Type"), "application/octet-stream");
    }
}

TEST_F(FileChannelTest, EmptyFileRefusesEveryRangeButAnswersHead)
{
    const QString path = writeFile("empty.txt", {});
    auto channel = connected(path, false);
    channel->SetRequestHeader("Range", "bytes=0-");
    EXPECT_FALSE(channel->SendRequest("GET", "", "", {}, 0));
    EXPECT_EQ(channel->GetLastError(), DownloadError::RangeRequestInvalid);

    channel = connected(path, false);
    EXPECT_TRUE(channel->SendRequest("HEAD", "", "", {}, 0));
    EXPECT_EQ(channel->GetResponseHeader("Content-Length"), "0");
    EXPECT_EQ(channel->GetResponseHeader("Content-Type"), "text/plain");
    unsigned available = 99;
    EXPECT_TRUE(channel->QueryDataAvailable(&available));
    EXPECT_EQ(available, 0u);
}

TEST_F(FileChannelTest, OtherVerbsAreRefusedWithTheErrorLeftInPlace)
{
    const QString path = writeFile("a.bin", patternBytes(0, 10));
    auto channel = connected(path, false);
    EXPECT_TRUE(channel->SendRequest("POST", "", "", "body", 0));
    EXPECT_EQ(channel->GetLastError(), DownloadError::InvalidDownloadRequest);
    EXPECT_FALSE(channel->IsConnected()); // the request was closed
}

TEST_F(FileChannelTest, OnlyRegularFilesOpenAndNothingBlocks)
{
    const QString fifo = mDir + "/pipe";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QDir().mkpath(mDir + "/folder");
    for (const QString& path : { mDir + "/missing.bin", fifo, mDir + "/folder" }) {
        SCOPED_TRACE(path.toStdString());
        FileChannel channel;
        channel.SetUrl(QUrl::fromLocalFile(path).toString());
        EXPECT_FALSE(channel.Connect());
        EXPECT_EQ(channel.GetLastError(), DownloadError::FileOpen);
        CollectingSpy spy(0);
        channel.AddSpy(&spy);
        EXPECT_FALSE(channel.SendRequest("GET", "", "", {}, 0));
        EXPECT_EQ(channel.GetLastError(), DownloadError::FileRead);
    }
    FileChannel wrongScheme;
    wrongScheme.SetUrl("http://cdn.test/a.zip");
    EXPECT_FALSE(wrongScheme.Connect());
}

TEST_F(FileChannelTest, DriveLetterPathsMapIntoTheMachineRoot)
{
    VelmarTest::ScopedMachineRoot root;
    QDir().mkpath(QString::fromStdString(root.at("C/pkg")));
    QFile file(QString::fromStdString(root.at("C/pkg/a.zip")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(patternBytes(0, 64));
    file.close();
    std::unique_ptr<ChannelInterface> channel(ChannelInterface::CreateChannel("file:///C:/pkg/a.zip", {}, QString(), false));
    ASSERT_NE(channel, nullptr);
    ASSERT_TRUE(channel->Connect());
    ASSERT_TRUE(channel->SendRequest("HEAD", "", "", {}, 0));
    EXPECT_EQ(channel->GetResponseHeader("Content-Length"), "64");
    EXPECT_EQ(channel->GetResponseHeader("Content-Type"), "application/x-zip-compressed");
}

TEST_F(FileChannelTest, DescriptiveHeadersAndContentTypes)
{
    const QString path = writeFile("page.HTM", "x");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2021, 3, 7), QTime(5, 4, 3), Qt::UTC), QFileDevice::FileModificationTime));
    file.close();
    auto channel = connected(path, false);
    ASSERT_TRUE(channel->SendRequest("GET", "", "", {}, 0));
    EXPECT_EQ(channel->GetResponseHeader("Last Modified"), "Sun, 7 Mar 2021 05:04:03 GMT");
    EXPECT_TRUE(QRegularExpression("^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d{1,2} [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d GMT$")
                    .match(channel->GetResponseHeader("Date"))
                    .hasMatch())
        << channel->GetResponseHeader("Date").toStdString();
    EXPECT_EQ(channel->GetResponseHeader("Content-Type"), "text/html");

    const std::pair<const char*, const char*> types[] = {
        { "a.gif", "image/gif" }, { "a.JPG", "image/jpeg" }, { "a.tiff", "image/tiff" }, { "a.wav", "audio/x-wav" },
        { "a.mpe", "video/mpeg" }, { "a.mov", "video/quicktime" }, { "a.avi", "video/x-msvideo" },
        { "a.tar.gz", "application/x-gzip" }, { "a.pdf", "application/pdf" }, { "a.rtf", "application/rtf" },
        { "a.zip.part", "application/octet-stream" }, { "noext", "application/octet-stream" },
    };
    for (const auto& t : types)
        EXPECT_EQ(FileChannel::contentTypeOf(t.first), t.second) << t.first;
}

TEST_F(FileChannelTest, ReaderRunsOnThePoolInPiecesAndStopsAtAShortenedFile)
{
    const QString path = writeFile("big.bin", patternBytes(0, 200000));
    auto channel = connected(path);
    channel->SetRequestHeader("Range", "bytes=1000-150999");
    CollectingSpy spy(150000);
    channel->AddSpy(&spy);
    ASSERT_TRUE(channel->SendRequest("GET", "", "", {}, 0));
    ASSERT_TRUE(waitIdle(*channel));
    EXPECT_EQ(spy.received(), patternBytes(1000, 150000));
    EXPECT_EQ(spy.mPieces, 5); // 32 KiB at most per read
    EXPECT_EQ(spy.mConnected, 0); // connected before the spy was added
    ASSERT_FALSE(spy.threads().empty());
    EXPECT_EQ(spy.threads().count(std::this_thread::get_id()), 0u);

    DownloaderTest::LogRecorder log;
    auto shortened = connected(path);
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 50000), 0);
    shortened->SetRequestHeader("Range", "bytes=0-99999");
    CollectingSpy partial(100000);
    shortened->AddSpy(&partial);
    ASSERT_TRUE(shortened->SendRequest("GET", "", "", {}, 0)); // the size measured at opening
    ASSERT_TRUE(waitIdle(*shortened));
    EXPECT_LT(partial.received().size(), 100000);
    EXPECT_EQ(log.countStartingWith("File " + path + " stream ended prematurely at byte 50000 of expected 100000"), 1);
}

TEST_F(FileChannelTest, AFileMovedAwayAfterOpeningFailsTheReaderAsATakenOutMediumWould)
{
    // The descriptor would still read; the name being gone is what tells a medium was taken out.
    const QString path = writeFile("Game.z01", patternBytes(0, 100000));
    auto channel = connected(path);
    ASSERT_TRUE(QFile::rename(path, path + ".away"));
    channel->SetRequestHeader("Range", "bytes=0-99999");
    CollectingSpy spy(100000);
    channel->AddSpy(&spy);
    ASSERT_TRUE(channel->SendRequest("GET", "", "", {}, 0));
    ASSERT_TRUE(waitIdle(*channel));
    EXPECT_EQ(spy.received().size(), 0);
    EXPECT_EQ(channel->GetLastError(), DownloadError::FileRead);
}

TEST_F(FileChannelTest, SynchronousReadsOfARange)
{
    const QString path = writeFile("s.bin", patternBytes(0, 30000));
    auto channel = connected(path, false);
    channel->SetRequestHeader("Range", "bytes=100-20099");
    ASSERT_TRUE(channel->SendRequest("GET", "", "", {}, 0));
    unsigned available = 0;
    EXPECT_TRUE(channel->QueryDataAvailable(&available));
    EXPECT_EQ(available, 8192u);
    QByteArray data(20000, '\0');
    qint64 read = 0;
    bool abort = false;
    EXPECT_TRUE(channel->ReadData(data.data(), data.size(), &read, &abort, 0));
    EXPECT_EQ(read, 20000);
    EXPECT_EQ(data, patternBytes(100, 20000));

    QFile::remove(path);
    EXPECT_FALSE(channel->ReadData(data.data(), 10, &read, &abort, 0));
    EXPECT_FALSE(channel->QueryDataAvailable(&available));
}

TEST_F(FileChannelTest, SparseFileReadFarBeyondFourGigabytes)
{
    const QString path = mDir + "/sparse.bin";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(6 * kGiB));
        ASSERT_TRUE(file.seek(5 * kGiB));
        file.write(patternBytes(5 * kGiB, 4096));
    }
    auto channel = connected(path);
    channel->SetRequestHeader("Range", QStringLiteral("bytes=%1-%2").arg(5 * kGiB).arg(5 * kGiB + 4095));
    CollectingSpy spy(4096);
    channel->AddSpy(&spy);
    ASSERT_TRUE(channel->SendRequest("GET", "", "", {}, 0));
    EXPECT_EQ(channel->GetResponseHeader("Content-Range"), "5368709120-5368713215/6442450944");
    ASSERT_TRUE(waitIdle(*channel));
    EXPECT_EQ(spy.received(), patternBytes(5 * kGiB, 4096));
}

// Fills one buffer across ranges; the first time it is full up to `holdAt`, the reader is held in
// that notice until released.
class HoldingSpy : public ChannelSpy {
public:
    HoldingSpy(int capacity, int holdAt) : mBuffer(capacity, '\0'), mHoldAt(holdAt) {}
    void onConnected(ChannelInterface*) override {}
    void onDisconnected(ChannelInterface*) override {}
    void onError(ChannelInterface*, int) override {}
    void onBufferRequested(ChannelInterface*, int* size, char** buffer) override
    {
        std::lock_guard<std::mutex> lock(mLock);
        *size = qMin(*size, mBuffer.size() - mReceived);
        *buffer = mBuffer.data() + mReceived;
    }
    void onDataReceived(ChannelInterface*, int bytes) override
    {
        std::unique_lock<std::mutex> lock(mLock);
        mReceived += bytes;
        if (mReceived != mHoldAt || mHeld)
            return;
        mHeld = true;
        mChanged.notify_all();
        mChanged.wait(lock, [this] { return mReleased; });
    }
    void waitHeld()
    {
        std::unique_lock<std::mutex> lock(mLock);
        mChanged.wait(lock, [this] { return mHeld; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mLock);
        mReleased = true;
        mChanged.notify_all();
    }
    QByteArray received()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mBuffer.left(mReceived);
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    QByteArray mBuffer;
    int mReceived = 0;
    const int mHoldAt;
    bool mHeld = false;
    bool mReleased = false;
};

TEST_F(FileChannelTest, TheNextRangeGoesOutAsSoonAsThePreviousReaderEnds)
{
    const QString path = writeFile("next.bin", patternBytes(0, 131072));
    auto channel = connected(path);
    channel->SetRequestHeader("Range", "bytes=0-65535");
    HoldingSpy spy(131072, 65536);
    channel->AddSpy(&spy);
    ASSERT_TRUE(channel->SendRequest("GET", "", "", {}, 0));
    spy.waitHeld(); // all bytes of the first range are in, its reader has not ended
    ASSERT_TRUE(channel->IsTransferring());

    channel->RemoveRequestHeader("Range");
    channel->SetRequestHeader("Range", "bytes=65536-131071");
    std::thread releaser([&spy] { spy.release(); });
    const auto sent = std::chrono::steady_clock::now();
    const bool accepted = channel->SendRequest("GET", "", "", {}, 0);
    const auto waited = std::chrono::steady_clock::now() - sent;
    releaser.join();
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(waitIdle(*channel));
    EXPECT_EQ(spy.received(), patternBytes(0, 131072));
    // Woken by the reader's end, not by a pause of whole seconds.
    EXPECT_LT(waited, std::chrono::milliseconds(1000));
}
