#include "services/compression/GzipCompress.h"
#include "services/compression/GzipCompressFileWorker.h"
#include "services/log/Logger.h"

#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>

#include <random>
#include <thread>

using Velmar::Services::GzipCompressFileWorker;
using Velmar::Services::gzipData;

namespace {

// Half random (incompressible, so deflate needs more room than the input), half a repeated
// pattern, so both the growth and the well-compressing paths run.
QByteArray sampleBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    std::mt19937 random(size);
    for (int i = 0; i < size; ++i)
        bytes[i] = i < size / 2 ? char(random()) : char("velmar"[i % 6]);
    return bytes;
}

std::string writeFile(const std::string& path, const QByteArray& bytes)
{
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_EQ(file.write(bytes), bytes.size());
    return path;
}

// What a standard gzip reader makes of the file.
QByteArray zcat(const std::string& path)
{
    int rc = -1;
    const std::string out = VelmarTest::runShell("zcat '" + path + "'", &rc);
    EXPECT_EQ(rc, 0) << "zcat rejected " << path;
    return QByteArray(out.data(), int(out.size()));
}

QByteArray md5sum(const std::string& path)
{
    const std::string out = VelmarTest::runShell("md5sum '" + path + "'");
    return QByteArray::fromHex(QByteArray::fromStdString(out.substr(0, 32)));
}

const int kSizes[] = {0, 1, 65535, 65536, 65537, 3 * 65536 + 7};

TEST(GzipData, OutputDecompressesWithZcat)
{
    const std::string dir = VelmarTest::makeTempDir();
    for (int size : kSizes) {
        SCOPED_TRACE(size);
        const QByteArray input = sampleBytes(size);
        const QByteArray packed = gzipData(input);
        ASSERT_GE(packed.size(), 20);
        // zlib's default header: magic, deflate, no flags, no time stamp.
        EXPECT_EQ(packed.left(8), QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8));
        EXPECT_EQ(zcat(writeFile(dir + "/" + std::to_string(size) + ".gz", packed)), input);
        EXPECT_EQ(gzipData(input.constData(), input.size()), packed);
    }
}

TEST(GzipData, DeflateErrorFailsInsteadOfLooping)
{
    // deflate answers Z_STREAM_ERROR for input bytes without a buffer; that must end the call.
    EXPECT_TRUE(gzipData(nullptr, 10).isEmpty());
    EXPECT_TRUE(gzipData("abc", -1).isEmpty());
}

class GzipFileWorker : public ::testing::Test {
protected:
    void SetUp() override { dir = VelmarTest::makeTempDir(); }

    std::string dir;
};

TEST_F(GzipFileWorker, OutputDecompressesAndDigestMatchesMd5sum)
{
    for (int size : kSizes) {
        SCOPED_TRACE(size);
        const QByteArray input = sampleBytes(size);
        const std::string inPath = writeFile(dir + "/in" + std::to_string(size), input);
        const std::string outPath = dir + "/out" + std::to_string(size) + ".gz";
        QFile out(QString::fromStdString(outPath));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));

        GzipCompressFileWorker worker;
        worker.generateMd5();
        ASSERT_TRUE(worker.start(QString::fromStdString(inPath), &out));
        EXPECT_FALSE(out.isOpen());
        EXPECT_EQ(zcat(outPath), input);
        EXPECT_EQ(worker.md5(), md5sum(outPath));
        EXPECT_EQ(worker.md5().size(), 16);
    }
}

TEST_F(GzipFileWorker, DigestOnlyFromRunsWithMd5On)
{
    const QString inPath = QString::fromStdString(writeFile(dir + "/in", sampleBytes(1000)));
    const QString outPath = QString::fromStdString(dir + "/out.gz");
    GzipCompressFileWorker worker;
    auto run = [&] {
        QFile out(outPath);
        return out.open(QIODevice::WriteOnly) && worker.start(inPath, &out);
    };

    ASSERT_TRUE(run());
    EXPECT_TRUE(worker.md5().isEmpty());

    worker.generateMd5();
    ASSERT_TRUE(run());
    const QByteArray digest = worker.md5();
    EXPECT_EQ(digest, md5sum(outPath.toStdString()));

    // A later run without the digest leaves the last one in place.
    worker.disableMd5();
    QFile(inPath).resize(10);
    ASSERT_TRUE(run());
    EXPECT_EQ(worker.md5(), digest);
    EXPECT_NE(digest, md5sum(outPath.toStdString()));
}

TEST_F(GzipFileWorker, CancelBeforeStartWritesNothing)
{
    const QString inPath = QString::fromStdString(writeFile(dir + "/in", sampleBytes(70000)));
    const QString outPath = QString::fromStdString(dir + "/out.gz");
    QFile out(outPath);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));

    QStringList events;
    auto* logger = Velmar::Services::Logger::Instance();
    const auto connection = QObject::connect(
        logger, &Velmar::Services::Logger::onNewLogEntry, logger,
        [&](Velmar::Services::LogMsgType level, QString, QString message, QString, int) {
            if (level == Velmar::Services::LogEvent)
                events << message;
        },
        Qt::DirectConnection);

    GzipCompressFileWorker worker;
    worker.generateMd5();
    worker.cancel();
    EXPECT_FALSE(worker.start(inPath, &out));
    QObject::disconnect(connection);

    EXPECT_FALSE(out.isOpen());
    EXPECT_EQ(QFileInfo(outPath).size(), 0);
    EXPECT_TRUE(worker.md5().isEmpty());
    EXPECT_EQ(events, QStringList(QStringLiteral("Canceling compression of file: ") + inPath));

    // The flag stays set: the worker cannot be started again.
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    EXPECT_FALSE(worker.start(inPath, &out));
    EXPECT_EQ(QFileInfo(outPath).size(), 0);
}

TEST_F(GzipFileWorker, MissingInputLeavesOutputOpen)
{
    QFile out(QString::fromStdString(dir + "/out.gz"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    GzipCompressFileWorker worker;
    EXPECT_FALSE(worker.start(QString::fromStdString(dir + "/absent"), &out));
    EXPECT_TRUE(out.isOpen());
}

TEST_F(GzipFileWorker, FailedWriteIsFailure)
{
    // Small outputs only reach the disk when the output is flushed, large ones on write.
    for (int size : {10, 5 * 65536}) {
        SCOPED_TRACE(size);
        const QString inPath =
            QString::fromStdString(writeFile(dir + "/in" + std::to_string(size), sampleBytes(size)));
        QFile full(QStringLiteral("/dev/full"));
        ASSERT_TRUE(full.open(QIODevice::WriteOnly));
        GzipCompressFileWorker worker;
        worker.generateMd5();
        EXPECT_FALSE(worker.start(inPath, &full));
        EXPECT_FALSE(full.isOpen());
        EXPECT_TRUE(worker.md5().isEmpty());
    }
}

TEST_F(GzipFileWorker, CancelFromAnotherThreadEndsTheRun)
{
    const QString inPath = QString::fromStdString(writeFile(dir + "/in", sampleBytes(8 << 20)));
    const std::string outPath = dir + "/out.gz";
    QFile out(QString::fromStdString(outPath));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));

    GzipCompressFileWorker worker;
    bool finished = false;
    std::thread runner([&] { finished = worker.start(inPath, &out); });
    worker.generateMd5();
    worker.disableMd5();
    worker.cancel();
    runner.join();

    // The cancel may land before the first slice, in the middle, or after the last one.
    EXPECT_FALSE(out.isOpen());
    if (finished)
        EXPECT_EQ(zcat(outPath).size(), 8 << 20);
    else
        EXPECT_LT(QFileInfo(out).size(), 8 << 20);
}

} // namespace
