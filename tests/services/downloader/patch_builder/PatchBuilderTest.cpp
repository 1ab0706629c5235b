// The patch builder against a real download session and a range server on loopback: old trees
// rebuilt byte for byte from sync packages made by the independent Python writer, only signatures
// and remote spans fetched, the refusals that leave the old file as it was, resuming from the
// files a stopped build leaves, and the error table and texts.
#include "DownloaderTestSupport.h"

#include "helpers/FreshProcess.h"
#include "helpers/HttpTestServer.h"
#include "helpers/ZipMaker.h"
#include "services/downloader/ContentDownloadError.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/DownloadSession.h"
#include "services/downloader/source/protocols/PatchBuilder.h"
#include "services/downloader/source/protocols/PatchBuilderFactory.h"
#include "support/patch/Error.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <zlib.h>

#include <condition_variable>
#include <csignal>
#include <limits>
#include <mutex>

using namespace Velmar::Downloader;
using VelmarTest::BodySource;
using VelmarTest::HttpTestServer;

namespace {

constexpr int kBlock = 1024;

QByteArray seeded(int size, quint32 seed)
{
    QByteArray bytes(size, '\0');
    quint32 state = seed;
    for (int i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

quint32 crcOf(const QByteArray& bytes)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef*>(bytes.constData()), uInt(bytes.size())));
}

// The independent writer, in one run for all its commands.
bool runMaker(const std::vector<std::string>& arguments)
{
    const std::string python = QFile::exists(QStringLiteral("/usr/bin/python3")) ? "/usr/bin/python3" : "python3";
    std::vector<std::string> argv {
        python, qEnvironmentVariable("VELMAR_SOURCE_DIR").toStdString() + "/tests/helpers/PatchFileMaker.py"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return VelmarTest::runProgram(argv) == 0;
}

// One file of a test tree: its old and new content and what the package holds for it.
struct TreeFile {
    QString name;
    QByteArray oldBytes; // "<none>" for no old file
    QByteArray newBytes;
    QByteArray signatureOf; // the bytes the signature is made from; the new bytes when empty
    qint64 compressedSize = -1; // the metadata's; the new size when negative
};

// What the package protocol would hand over for the files, ids counting from 0.
PatchBuilderFileMetadataQList metadataOf(const QList<TreeFile>& files)
{
    PatchBuilderFileMetadataQList list;
    for (const TreeFile& file : files) {
        PatchBuilderFileMetadata metadata;
        metadata.id = list.size();
        metadata.fileName = file.name;
        metadata.stagedFileName = file.name;
        metadata.uncompressedSize = file.newBytes.size();
        metadata.compressedSize = file.compressedSize < 0 ? file.newBytes.size() : file.compressedSize;
        metadata.crc = crcOf(file.newBytes);
        list.append(metadata);
    }
    return list;
}

// The signals of one builder, recorded on the emitting thread.
class Recorder {
public:
    void record(const QString& event)
    {
        std::lock_guard<std::mutex> lock(mLock);
        mEvents.append(event);
        mChanged.notify_all();
    }
    bool waitFor(const QString& prefix, int timeoutMs = 60000)
    {
        std::unique_lock<std::mutex> lock(mLock);
        // A fatal error ends the wait too: nothing else comes after it.
        return mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return hasLocked(prefix) || hasLocked(QStringLiteral("Fatal:"));
        }) && hasLocked(prefix);
    }
    // Until one of the final signals of a run.
    QString waitForEnd(int timeoutMs = 60000)
    {
        std::unique_lock<std::mutex> lock(mLock);
        const QStringList ends {
            QStringLiteral("Complete"), QStringLiteral("Fatal:"), QStringLiteral("Paused"), QStringLiteral("Canceled")};
        QString found;
        mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (const QString& event : mEvents) {
                for (const QString& end : ends) {
                    if (event.startsWith(end)) {
                        found = event;
                        return true;
                    }
                }
            }
            return false;
        });
        return found;
    }
    bool has(const QString& prefix)
    {
        std::lock_guard<std::mutex> lock(mLock);
        return hasLocked(prefix);
    }
    QStringList events()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mEvents;
    }
    QList<DownloadErrorInfo> errors()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mErrors;
    }
    void recordError(const DownloadErrorInfo& info)
    {
        {
            std::lock_guard<std::mutex> lock(mLock);
            mErrors.append(info);
        }
        record(QStringLiteral("Fatal:%1:%2").arg(info.type, 0, 16).arg(info.code));
    }

private:
    bool hasLocked(const QString& prefix) const
    {
        for (const QString& event : mEvents) {
            if (event.startsWith(prefix))
                return true;
        }
        return false;
    }
    std::mutex mLock;
    std::condition_variable mChanged;
    QStringList mEvents;
    QList<DownloadErrorInfo> mErrors;
};

// A builder made by the factory on its own thread, with its signals recorded; destroyed through the
// factory, which ends the thread after it.
class BuilderRun {
public:
    BuilderRun(const QString& root, bool deferLocalCopy, bool batchDownload)
    {
        builder = PatchBuilderFactory::Create(
            root, QStringLiteral("Velmar.Test"), QStringLiteral("Test Game"), {}, deferLocalCopy, batchDownload);
        Recorder* r = &recorder;
        QObject::connect(
            builder, &PatchBuilder::Initialized, [r](qint64 n) { r->record(QStringLiteral("Initialized:%1").arg(n)); });
        QObject::connect(builder, &PatchBuilder::InitializeRejectFiles, [r](DiffFileErrorList list) {
            for (const DiffFileError& e : list)
                r->record(QStringLiteral("Reject:%1:%2").arg(e.first).arg(e.second, 0, 16));
        });
        QObject::connect(builder, &PatchBuilder::Started, [r] { r->record(QStringLiteral("Started")); });
        QObject::connect(builder, &PatchBuilder::Paused, [r] { r->record(QStringLiteral("Paused")); });
        QObject::connect(builder, &PatchBuilder::Canceled, [r] { r->record(QStringLiteral("Canceled")); });
        QObject::connect(builder, &PatchBuilder::Complete, [r] { r->record(QStringLiteral("Complete")); });
        QObject::connect(builder, &PatchBuilder::PatchFileComplete,
            [r](DiffFileId id) { r->record(QStringLiteral("FileComplete:%1").arg(id)); });
        QObject::connect(builder, &PatchBuilder::PatchFileProgress, [r](DiffFileId id, qint64 written, qint64 total) {
            r->record(QStringLiteral("Progress:%1:%2:%3").arg(id).arg(written).arg(total));
        });
        QObject::connect(
            builder, &PatchBuilder::PatchFatalError, [r](DownloadErrorInfo info) { r->recordError(info); });
    }
    ~BuilderRun() { destroy(); }

    void destroy()
    {
        if (!builder)
            return;
        QThread* thread = builder->thread();
        std::shared_ptr<bool> gone = std::make_shared<bool>(false);
        QObject::connect(thread, &QObject::destroyed, [gone] { *gone = true; });
        PatchBuilderFactory::Destroy(builder);
        builder = nullptr;
        QDeadlineTimer deadline(30000);
        while (!*gone && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        EXPECT_TRUE(*gone) << "the builder's thread outlived it";
    }

    PatchBuilder* builder = nullptr;
    Recorder recorder;
};

class PatchBuilderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RestTest::prepareMachine();
        RestTest::resetNetworkSettings();
        DownloadService::init();
        mHosts.add(QStringLiteral("127.0.0.1"), {QHostAddress(QStringLiteral("127.0.0.1"))});
        // A real session; the test has no login session for it to follow, so it is told not to.
        std::shared_ptr<std::atomic<int>> asked = mAskedForLogin;
        DownloadService::setSessionFactoryForTesting([asked, last = mLastSession](const QString& url,
                                                         const DownloadServiceOptions& options) -> IDownloadSession* {
            if (options.requiresLoginSession)
                ++*asked;
            DownloadServiceOptions own = options;
            own.requiresLoginSession = false;
            auto* session = new DownloadSession(url, own);
            *last = session;
            return session;
        });
        ASSERT_TRUE(mRoot.isValid() && mPackageDir.isValid());
        mRootPath = mRoot.path() + QLatin1Char('/');
    }
    void TearDown() override { DownloadService::setSessionFactoryForTesting({}); }

    // Writes the old files, makes the package of the new ones and serves it; the metadata list.
    PatchBuilderFileMetadataQList makeTree(
        const QList<TreeFile>& files, const QString& packageName = QStringLiteral("sync.zip"))
    {
        std::vector<std::string> arguments;
        QStringList members;
        PatchBuilderFileMetadataQList list;
        int n = 0;
        for (const TreeFile& file : files) {
            if (file.oldBytes != "<none>")
                EXPECT_TRUE(writeFile(mRootPath + file.name, file.oldBytes));
            const QString newPath = mPackageDir.filePath(QStringLiteral("new%1").arg(n));
            const QString signedPath = mPackageDir.filePath(QStringLiteral("signed%1").arg(n));
            const QString diffPath = mPackageDir.filePath(QStringLiteral("diff%1").arg(n));
            EXPECT_TRUE(writeFile(newPath, file.newBytes));
            EXPECT_TRUE(writeFile(signedPath, file.signatureOf.isNull() ? file.newBytes : file.signatureOf));
            arguments.insert(arguments.end(),
                {"diff", signedPath.toStdString(), std::to_string(kBlock), "versioned", diffPath.toStdString(), "--"});
            members << QStringLiteral("%1=%2").arg(file.name, newPath)
                    << QStringLiteral("%1.yarroPatchDiff=%2").arg(file.name, diffPath);
            ++n;
        }
        list = metadataOf(files);
        mZipPath = mPackageDir.filePath(packageName);
        arguments.insert(arguments.end(), {"zip", mZipPath.toStdString()});
        for (const QString& member : members)
            arguments.push_back(member.toStdString());
        EXPECT_TRUE(runMaker(arguments));
        mServer.route("GET", "/" + packageName.toUtf8(), VelmarTest::rangeHandler(BodySource::file(mZipPath)));
        mUrl = mServer.url(QLatin1Char('/') + packageName).toString();
        return list;
    }

    // Every member of the served zip: name and data range (stored zip, local headers read in order).
    QList<QPair<QString, QPair<qint64, qint64>>> members()
    {
        const QByteArray zip = readFile(mZipPath);
        QList<QPair<QString, QPair<qint64, qint64>>> found;
        auto u16 = [&](qint64 o) { return qint64(quint8(zip[int(o)])) | qint64(quint8(zip[int(o + 1)])) << 8; };
        auto u32 = [&](qint64 o) { return u16(o) | u16(o + 2) << 16; };
        for (qint64 at = 0; at + 30 <= zip.size() && zip.mid(int(at), 4) == QByteArray("PK\x03\x04", 4);) {
            const qint64 size = u32(at + 18);
            const qint64 nameLength = u16(at + 26);
            const qint64 data = at + 30 + nameLength + u16(at + 28);
            found.append({QString::fromUtf8(zip.mid(int(at + 30), int(nameLength))), {data, data + size}});
            at = data + size;
        }
        return found;
    }

    QPair<qint64, qint64> memberData(const QString& name)
    {
        for (const auto& member : members()) {
            if (member.first == name)
                return member.second;
        }
        ADD_FAILURE() << "no member " << name.toStdString();
        return {0, 0};
    }

    // Bytes of the served ranges (from request `fromRequest` on) that lie inside the data of one
    // signature member, or of one new file's member.
    qint64 fetchedInsideMembers(bool signatures, int fromRequest = 0)
    {
        QList<QPair<qint64, qint64>> ranges;
        for (const auto& member : members()) {
            if (member.first.endsWith(QStringLiteral(".yarroPatchDiff")) == signatures)
                ranges.append(member.second);
        }
        qint64 total = 0;
        const QList<VelmarTest::HttpRequest> requests = mServer.requests();
        for (int k = fromRequest; k < requests.size(); ++k) {
            const QByteArray range = requests[k].header("Range");
            if (!range.startsWith("bytes=") || range == "bytes=0-0")
                continue;
            const QList<QByteArray> ends = range.mid(6).split('-');
            const qint64 first = ends.value(0).toLongLong();
            const qint64 last
                = ends.value(1).isEmpty() ? std::numeric_limits<qint64>::max() - 1 : ends.value(1).toLongLong();
            // A file or signature range lies inside one member; the directory reads run on to the end.
            for (const auto& member : ranges) {
                if (first >= member.first && last < member.second)
                    total += last + 1 - first;
            }
        }
        return total;
    }

    // The files a build keeps beside the tree while it runs.
    QStringList tempFiles()
    {
        QStringList found;
        QDirIterator it(mRoot.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.contains(QStringLiteral(".yarroPatch")))
                found << path.mid(mRootPath.size());
        }
        found.sort();
        return found;
    }

    // The builder's error lines, shown with a failure.
    std::string errorLog() const
    {
        return mLog.messages(Velmar::Services::LogError).join(QLatin1Char('\n')).toStdString();
    }

    DownloaderTest::LogRecorder mLog;
    DownloaderTest::ScopedSystemProxy mNoProxy;
    DownloaderTest::ScopedHostTable mHosts;
    HttpTestServer mServer;
    QTemporaryDir mRoot;
    QTemporaryDir mPackageDir;
    QString mRootPath;
    QString mZipPath;
    QString mUrl;
    std::shared_ptr<std::atomic<int>> mAskedForLogin = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<IDownloadSession*>> mLastSession
        = std::make_shared<std::atomic<IDownloadSession*>>(nullptr);
};

// The first byte of a ranged answer, from its Content-Range header; -1 without one.
qint64 contentRangeFirst(const VelmarTest::HttpHeaders& headers)
{
    for (const auto& header : headers) {
        if (header.first.compare("Content-Range", Qt::CaseInsensitive) == 0)
            return header.second.mid(6, header.second.indexOf('-') - 6).toLongLong();
    }
    return -1;
}

// The last byte of a ranged answer; -1 without one.
qint64 contentRangeLast(const VelmarTest::HttpHeaders& headers)
{
    for (const auto& header : headers) {
        if (header.first.compare("Content-Range", Qt::CaseInsensitive) == 0) {
            const int dash = header.second.indexOf('-');
            return header.second.mid(dash + 1, header.second.indexOf('/') - dash - 1).toLongLong();
        }
    }
    return -1;
}

// Old and new versions of files with a known kind of change.
QByteArray editedInPlace(const QByteArray& old)
{
    QByteArray bytes = old;
    for (int at : {old.size() / 100, old.size() / 2, old.size() * 4 / 5})
        bytes[at] = char(bytes[at] ^ 0x5A);
    return bytes;
}

// A member of the given bytes, stored or deflated.
VelmarTest::ZipMember member(const std::string& name, const QByteArray& data, bool deflated)
{
    VelmarTest::ZipMember m;
    m.name = name;
    m.data = data;
    m.method = deflated ? 8 : 0;
    return m;
}

QByteArray withInsertion(const QByteArray& old)
{
    return old.left(100000) + seeded(4096, 77) + old.mid(100000);
}

QList<TreeFile> mixedTree()
{
    const QByteArray a = seeded(512 * 1024, 1);
    const QByteArray b = seeded(300 * 1024, 2);
    const QByteArray c = seeded(512 * 1024, 3);
    return {
        {QStringLiteral("bin/game.bin"), a, editedInPlace(a), {}, -1},
        {QStringLiteral("data/same.pak"), b, b, {}, -1}, // nothing to fetch: between two that have
        {QStringLiteral("data/grown.pak"), c, withInsertion(c), {}, -1},
    };
}

struct ModeCase {
    bool deferLocalCopy;
    bool batchDownload;
};

class PatchBuilderModes : public PatchBuilderTest, public ::testing::WithParamInterface<ModeCase> { };

TEST_P(PatchBuilderModes, RebuildsTheTreeFetchingOnlySignaturesAndMissingBytes)
{
    const QList<TreeFile> tree = mixedTree();
    const PatchBuilderFileMetadataQList files = makeTree(tree);
    BuilderRun run(mRoot.path(), GetParam().deferLocalCopy, GetParam().batchDownload);
    run.builder->Initialize(mUrl, files);
    ASSERT_TRUE(run.recorder.waitFor(QStringLiteral("Initialized:"))) << run.recorder.events().join(' ').toStdString();
    ASSERT_FALSE(run.recorder.has(QStringLiteral("Fatal:")));
    const qint64 remote = run.recorder.events().filter(QStringLiteral("Initialized:")).first().mid(12).toLongLong();
    run.builder->Start();
    ASSERT_EQ(run.recorder.waitForEnd(), QStringLiteral("Complete")) << run.recorder.events().join(' ').toStdString();

    qint64 fullSize = 0;
    for (const TreeFile& file : tree) {
        EXPECT_EQ(readFile(mRootPath + file.name), file.newBytes) << file.name.toStdString();
        fullSize += file.newBytes.size();
    }
    for (int id = 0; id < tree.size(); ++id)
        EXPECT_TRUE(run.recorder.has(QStringLiteral("FileComplete:%1").arg(id)));
    EXPECT_EQ(tempFiles(), QStringList());
    // Every signature byte once, and of the new files only the bytes the old ones lack.
    EXPECT_GT(remote, 0);
    EXPECT_LT(remote, fullSize / 4);
    EXPECT_EQ(fetchedInsideMembers(false), remote);
    EXPECT_GT(fetchedInsideMembers(true), 0);
    EXPECT_GT(*mAskedForLogin, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, PatchBuilderModes,
    ::testing::Values(ModeCase {true, true}, ModeCase {false, true}, ModeCase {true, false}, ModeCase {false, false}));

TEST_F(PatchBuilderTest, AnEmptyListStillReadsThePackageAndCompletes)
{
    makeTree({{QStringLiteral("x.bin"), seeded(4096, 9), seeded(4096, 9), {}, -1}});
    BuilderRun run(mRoot.path(), true, true);
    run.builder->Initialize(mUrl, {});
    ASSERT_TRUE(run.recorder.waitFor(QStringLiteral("Initialized:0"))) << errorLog();
    run.builder->Start();
    EXPECT_EQ(run.recorder.waitForEnd(), QStringLiteral("Complete"));
    EXPECT_TRUE(run.recorder.has(QStringLiteral("Started")));
    EXPECT_EQ(fetchedInsideMembers(true), 0);
}

TEST_F(PatchBuilderTest, AFileDearerToPatchThanToFetchIsRejectedAndTheRestGoesOn)
{
    const QByteArray kept = seeded(512 * 1024, 5);
    // The unrelated old file would need the whole new file; the package holds it at half that.
    const PatchBuilderFileMetadataQList files
        = makeTree({{QStringLiteral("unrelated.bin"), seeded(200 * 1024, 6), seeded(200 * 1024, 7), {}, 100 * 1024},
            {QStringLiteral("kept.bin"), kept, editedInPlace(kept), {}, -1}});
    BuilderRun run(mRoot.path(), false, true);
    run.builder->Initialize(mUrl, files);
    ASSERT_TRUE(run.recorder.waitFor(QStringLiteral("Initialized:"))) << run.recorder.events().join(' ').toStdString();
    EXPECT_TRUE(run.recorder.has(QStringLiteral("Reject:0:%1").arg(PatchBuilderError::RejectFileNonOptimal, 0, 16)));
    EXPECT_EQ(tempFiles(),
        (QStringList {QStringLiteral("kept.bin.yarroPatchBFI"), QStringLiteral("kept.bin.yarroPatchDiff")}));
    run.builder->Start();
    ASSERT_EQ(run.recorder.waitForEnd(), QStringLiteral("Complete"));
    EXPECT_EQ(readFile(mRootPath + QStringLiteral("unrelated.bin")), seeded(200 * 1024, 6));
    EXPECT_EQ(readFile(mRootPath + QStringLiteral("kept.bin")), editedInPlace(kept));
    EXPECT_FALSE(run.recorder.has(QStringLiteral("FileComplete:0")));
    EXPECT_EQ(tempFiles(), QStringList());
}

// A package that cannot serve a file: the builder stops before any transfer of file data.
TEST_F(PatchBuilderTest, APackageThatCannotServeAFileFailsWithItsReason)
{
    const QByteArray old = seeded(64 * 1024, 11);
    const QByteArray neu = editedInPlace(old);
    struct Case {
        const char* what;
        std::function<void(PatchBuilderFileMetadataQList&)> change;
        int reason;
    };
    const Case cases[] = {
        {"file missing from the package",
            [](PatchBuilderFileMetadataQList& l) { l[0].fileName = QStringLiteral("absent.bin"); }, 0},
        {"CRC differs from the metadata", [](PatchBuilderFileMetadataQList& l) { l[0].crc ^= 1; }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PatchBuilderFileMetadataQList files = makeTree({{QStringLiteral("f.bin"), old, neu, {}, -1}});
        c.change(files);
        BuilderRun run(mRoot.path(), true, true);
        run.builder->Initialize(mUrl, files);
        EXPECT_EQ(run.recorder.waitForEnd(),
            QStringLiteral("Fatal:%1:%2").arg(PatchBuilderError::SyncPackageInvalid, 0, 16).arg(c.reason));
        EXPECT_FALSE(run.recorder.has(QStringLiteral("Initialized")));
        EXPECT_EQ(readFile(mRootPath + QStringLiteral("f.bin")), old);
        EXPECT_EQ(tempFiles(), QStringList());
    }
}

TEST_F(PatchBuilderTest, AnUnreadableDirectoryFailsAsInvalidContent)
{
    mServer.route("GET", "/junk.zip", VelmarTest::rangeHandler(BodySource::bytes(seeded(70000, 13))));
    BuilderRun run(mRoot.path(), true, true);
    run.builder->Initialize(mServer.url(QStringLiteral("/junk.zip")).toString(), {});
    EXPECT_EQ(run.recorder.waitForEnd(), QStringLiteral("Fatal:%1:0").arg(ProtocolError::ContentInvalid, 0, 16));
    EXPECT_FALSE(run.recorder.has(QStringLiteral("Initialized")));
    EXPECT_EQ(mLog.countStartingWith(QStringLiteral("Couldn't read central directory for sync package")), 1);
}

// Progress (and with it the offer to save the plan) comes at each MiB of built bytes and at the end
// of a span, never for every chunk.
TEST_F(PatchBuilderTest, ProgressIsOfferedAtMiBBoundariesAndFinishedSpans)
{
    const QByteArray old = seeded(1024 * 1024, 81);
    const QByteArray neu = old.left(300 * 1024) + seeded(3 * 1024 * 1024 + 500, 82) + old.mid(300 * 1024);
    const PatchBuilderFileMetadataQList files = makeTree({{QStringLiteral("f.bin"), old, neu, {}, -1}});
    BuilderRun run(mRoot.path(), true, true);
    run.builder->Initialize(mUrl, files);
    ASSERT_TRUE(run.recorder.waitFor(QStringLiteral("Initialized:")));
    const qint64 remote = run.recorder.events().filter(QStringLiteral("Initialized:")).first().mid(12).toLongLong();
    const int before = run.recorder.events().size();
    run.builder->Start();
    ASSERT_EQ(run.recorder.waitForEnd(), QStringLiteral("Complete"));
    EXPECT_EQ(readFile(mRootPath + QStringLiteral("f.bin")), neu);
    QStringList progress = run.recorder.events().mid(before).filter(QStringLiteral("Progress:0:"));
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), QStringLiteral("Progress:0:%1:%1").arg(remote));
    // A few spans here (the inserted stretch and its unaligned edges): at most one offer per MiB
    // crossed (a large chunk may cross two) and one at the end of each, far fewer than the chunks.
    EXPECT_LE(progress.size(), int(remote >> 20) + 4) << progress.join(' ').toStdString();
    // Offers within one MiB come only from a span's end, so the written totals never repeat.
    EXPECT_EQ(progress.removeDuplicates(), 0);
}

TEST_F(PatchBuilderTest, CompressedOrMissingMembersFailWithTheirReasons)
{
    const QByteArray old = seeded(64 * 1024, 12);
    const QByteArray neu = editedInPlace(old);
    ASSERT_TRUE(writeFile(mRootPath + QStringLiteral("f.bin"), old));
    const QString newPath = mPackageDir.filePath(QStringLiteral("n"));
    const QString diffPath = mPackageDir.filePath(QStringLiteral("d"));
    ASSERT_TRUE(writeFile(newPath, neu));
    ASSERT_TRUE(runMaker({"diff", newPath.toStdString(), std::to_string(kBlock), "versioned", diffPath.toStdString()}));
    struct Case {
        const char* what;
        std::vector<VelmarTest::ZipMember> members;
        int reason;
    };
    const QByteArray diff = readFile(diffPath);
    const Case cases[] = {
        {"base deflated", {member("f.bin", neu, true), member("f.bin.yarroPatchDiff", diff, false)}, 2},
        {"no signature", {member("f.bin", neu, false)}, 3},
        {"signature deflated", {member("f.bin", neu, false), member("f.bin.yarroPatchDiff", diff, true)}, 4},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString zip = mPackageDir.filePath(QStringLiteral("case%1.zip").arg(n));
        ASSERT_TRUE(VelmarTest::makeZip(zip.toStdString(), c.members));
        const QByteArray route = QStringLiteral("/case%1.zip").arg(n++).toUtf8();
        mServer.route("GET", route, VelmarTest::rangeHandler(BodySource::file(zip)));
        PatchBuilderFileMetadata metadata;
        metadata.id = 0;
        metadata.fileName = metadata.stagedFileName = QStringLiteral("f.bin");
        metadata.uncompressedSize = metadata.compressedSize = neu.size();
        metadata.crc = crcOf(neu);
        BuilderRun run(mRoot.path(), true, true);
        run.builder->Initialize(mServer.url(QString::fromUtf8(route)).toString(), {metadata});
        EXPECT_EQ(run.recorder.waitForEnd(),
            QStringLiteral("Fatal:%1:%2").arg(PatchBuilderError::SyncPackageInvalid, 0, 16).arg(c.reason));
        EXPECT_EQ(readFile(mRootPath + QStringLiteral("f.bin")), old);
    }
}

// What would have replaced the old file with wrong bytes now fails and leaves it as it was.
TEST_F(PatchBuilderTest, ARebuiltFileThatIsNotTheNewOneNeverReplacesTheOldOne)
{
    const QByteArray old = seeded(256 * 1024, 21);
    const QByteArray neu = editedInPlace(old);
    struct Case {
        const char* what;
        QByteArray signatureOf;
        bool changeOldAfterPlan;
        qint32 type;
    };
    const Case cases[] = {
        // Blocks of the old file announced as the new file's: nothing to fetch, old bytes copied.
        {"signature made from the old file", old, false, PatchBuilderError::FileCorrupt},
        {"old file changed between plan and copy", {}, true, PatchBuilderError::FileCorrupt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PatchBuilderFileMetadataQList files = makeTree({{QStringLiteral("f.bin"), old, neu, c.signatureOf, -1}});
        BuilderRun run(mRoot.path(), true, true);
        run.builder->Initialize(mUrl, files);
        ASSERT_TRUE(run.recorder.waitFor(QStringLiteral("Initialized:")));
        QByteArray changed = old;
        if (c.changeOldAfterPlan) {
            changed[150000] = char(changed[150000] ^ 1);
            ASSERT_TRUE(writeFile(mRootPath + QStringLiteral("f.bin"), changed));
        }
        run.builder->Start();
        EXPECT_EQ(run.recorder.waitForEnd(), QStringLiteral("Fatal:%1:0").arg(c.type, 0, 16));
        ASSERT_EQ(run.recorder.errors().size(), 1);
        EXPECT_TRUE(run.recorder.errors().first().contextText.contains(QStringLiteral("ErrId: 8198")))
            << run.recorder.errors().first().contextText.toStdString();
        EXPECT_EQ(readFile(mRootPath + QStringLiteral("f.bin")), changed);
        EXPECT_EQ(tempFiles(), QStringList());
        EXPECT_FALSE(run.recorder.has(QStringLiteral("Complete")));
    }
}

TEST_F(PatchBuilderTest, ATruncatedSignatureFailsAndLeavesNothingBehind)
{
    const QByteArray old = seeded(128 * 1024, 31);
    const QByteArray neu = editedInPlace(old);
    // The signature is cut inside its block list: its count no longer fits what follows.
    const QString cut = mPackageDir.filePath(QStringLiteral("cut"));
    const QString newPath = mPackageDir.filePath(QStringLiteral("n"));
    ASSERT_TRUE(writeFile(newPath, neu));
    ASSERT_TRUE(runMaker({"diff", newPath.toStdString(), std::to_string(kBlock), "versioned", cut.toStdString()}));
    ASSERT_TRUE(writeFile(cut, readFile(cut).left(200)));
    mZipPath = mPackageDir.filePath(QStringLiteral("cut.zip"));
    ASSERT_TRUE(runMaker({"zip", mZipPath.toStdString(), "f.bin=" + newPath.toStdString(),
        "f.bin.yarroPatchDiff=" + cut.toStdString()}));
    ASSERT_TRUE(writeFile(mRootPath + QStringLiteral("f.bin"), old));
    mServer.route("GET", "/cut.zip", VelmarTest::rangeHandler(BodySource::file(mZipPath)));
    PatchBuilderFileMetadata metadata;
    metadata.id = 0;
    metadata.fileName = metadata.stagedFileName = QStringLiteral("f.bin");
    metadata.uncompressedSize = metadata.compressedSize = neu.size();
    metadata.crc = crcOf(neu);
    BuilderRun run(mRoot.path(), true, true);
    run.builder->Initialize(mServer.url(QStringLiteral("/cut.zip")).toString(), {metadata});
    EXPECT_TRUE(run.recorder.waitForEnd().startsWith(QStringLiteral("Fatal:")));
    EXPECT_FALSE(run.recorder.has(QStringLiteral("Initialized")));
    EXPECT_EQ(readFile(mRootPath + QStringLiteral("f.bin")), old);
    EXPECT_EQ(tempFiles(), QStringList());
}

TEST_F(PatchBuilderTest, AnUnreadablePlanOnDiskIsRebuiltAndTheOutputIsStillRight)
{
    const QByteArray old = seeded(256 * 1024, 41);
    const QByteArray neu = withInsertion(old);
    const PatchBuilderFileMetadataQList files = makeTree({{QStringLiteral("f.bin"), old, neu, {}, -1}});
    ASSERT_TRUE(writeFile(mRootPath + QStringLiteral("f.bin.yarroPatchBFI"), QByteArray(300, '\x7f')));
    BuilderRun run(mRoot.path(), true, true);
    run.builder->Initialize(mUrl, files);
    ASSERT_TRUE(run.recorder.waitFor(QStringLiteral("Initialized:")));
    EXPECT_GT(QFileInfo(mRootPath + QStringLiteral("f.bin.yarroPatchBFI")).size(), 0);
    run.builder->Start();
    ASSERT_EQ(run.recorder.waitForEnd(), QStringLiteral("Complete"));
    EXPECT_EQ(readFile(mRootPath + QStringLiteral("f.bin")), neu);
}

// A build paused while a span is held by the server: Paused only once that request ends, the files
// stay, and a new builder fetches only what is still missing.
TEST_F(PatchBuilderTest, PauseKeepsTheFilesAndANewBuilderResumesFromThem)
{
    const QByteArray oldA = seeded(512 * 1024, 51);
    const QByteArray oldB = seeded(512 * 1024, 52);
    const PatchBuilderFileMetadataQList files = makeTree({{QStringLiteral("a.bin"), oldA, withInsertion(oldA), {}, -1},
        {QStringLiteral("b.bin"), oldB, withInsertion(oldB), {}, -1}});
    const QPair<qint64, qint64> dataOfB = memberData(QStringLiteral("b.bin"));
    qint64 remoteOfA = 0;
    qint64 remoteOfB = 0;
    {
        BuilderRun run(mRoot.path(), true, true);
        run.builder->Initialize(mUrl, files);
        ASSERT_TRUE(run.recorder.waitFor(QStringLiteral("Initialized:")));
        remoteOfA = run.recorder.events().filter(QStringLiteral("Progress:0:0:")).value(0).section(':', 3).toLongLong();
        remoteOfB = run.recorder.events().filter(QStringLiteral("Progress:1:0:")).value(0).section(':', 3).toLongLong();
        ASSERT_GT(remoteOfA, 0);
        ASSERT_GT(remoteOfB, 0);
        // The spans of b.bin are held; a.bin's go through.
        auto latch = std::make_shared<VelmarTest::ResponseLatch>();
        Recorder held;
        mServer.route("GET", "/sync.zip",
            VelmarTest::rangeHandler(BodySource::file(mZipPath), [&, latch](VelmarTest::HttpResponse& r) {
                const qint64 first = r.headers.isEmpty() ? -1 : contentRangeFirst(r.headers);
                if (first >= dataOfB.first && first < dataOfB.second) {
                    r.latch = latch;
                    held.record(QStringLiteral("Held"));
                }
            }));
        run.builder->Start();
        ASSERT_TRUE(held.waitFor(QStringLiteral("Held"), 30000));
        ASSERT_TRUE(run.recorder.waitFor(QStringLiteral("Progress:0:%1:%1").arg(remoteOfA), 30000));
        run.builder->Pause();
        EXPECT_FALSE(run.recorder.has(QStringLiteral("Paused")));
        latch->release();
        EXPECT_EQ(run.recorder.waitForEnd(), QStringLiteral("Paused"));
        for (const char* name :
            {"a.bin.yarroPatchBFI", "a.bin.yarroPatchDiff", "b.bin.yarroPatchBFI", "b.bin.yarroPatchDiff"})
            EXPECT_TRUE(tempFiles().contains(QString::fromLatin1(name))) << name;
        EXPECT_EQ(readFile(mRootPath + QStringLiteral("a.bin")), oldA);
        // A later Start on the paused builder only says so again.
        run.builder->Start();
        EXPECT_TRUE(run.recorder.waitFor(QStringLiteral("Paused"), 30000));
    }
    mServer.route("GET", "/sync.zip", VelmarTest::rangeHandler(BodySource::file(mZipPath)));
    const int before = mServer.requests().size();
    BuilderRun run(mRoot.path(), true, true);
    run.builder->Initialize(mUrl, files);
    ASSERT_TRUE(run.recorder.waitFor(QStringLiteral("Initialized:")));
    EXPECT_TRUE(run.recorder.has(QStringLiteral("Progress:0:%1:%1").arg(remoteOfA)));
    run.builder->Start();
    ASSERT_EQ(run.recorder.waitForEnd(), QStringLiteral("Complete")) << run.recorder.events().join(' ').toStdString();
    EXPECT_EQ(readFile(mRootPath + QStringLiteral("a.bin")), withInsertion(oldA));
    EXPECT_EQ(readFile(mRootPath + QStringLiteral("b.bin")), withInsertion(oldB));
    EXPECT_EQ(tempFiles(), QStringList());
    // The signatures were on disk and a.bin's spans written: only b.bin's are asked for again.
    EXPECT_EQ(fetchedInsideMembers(true, before), 0);
    EXPECT_EQ(fetchedInsideMembers(false, before), remoteOfB);
}

// The session cancels the transfers although nobody asked for a stop: the run ends with an error of
// that kind instead of ending without a word, and the old file stays as it was.
TEST_F(PatchBuilderTest, TransfersEndedByTheSessionEndTheRunWithAnError)
{
    const QByteArray old = seeded(256 * 1024, 91);
    const PatchBuilderFileMetadataQList files = makeTree({{QStringLiteral("f.bin"), old, withInsertion(old), {}, -1}});
    const QPair<qint64, qint64> data = memberData(QStringLiteral("f.bin"));
    BuilderRun run(mRoot.path(), true, true);
    run.builder->Initialize(mUrl, files);
    ASSERT_TRUE(run.recorder.waitFor(QStringLiteral("Initialized:")));
    auto latch = std::make_shared<VelmarTest::ResponseLatch>();
    Recorder held;
    mServer.route("GET", "/sync.zip",
        VelmarTest::rangeHandler(BodySource::file(mZipPath), [&, latch](VelmarTest::HttpResponse& r) {
            const qint64 first = contentRangeFirst(r.headers);
            if (first >= data.first && first < data.second) {
                r.latch = latch;
                held.record(QStringLiteral("Held"));
            }
        }));
    run.builder->Start();
    ASSERT_TRUE(held.waitFor(QStringLiteral("Held"), 30000));
    QMetaObject::invokeMethod(mLastSession->load(), "shutdown", Qt::QueuedConnection);
    latch->release();
    EXPECT_EQ(
        run.recorder.waitForEnd(), QStringLiteral("Fatal:%1:0").arg(DownloadError::DownloadWorkerCancelled, 0, 16))
        << run.recorder.events().join(' ').toStdString();
    EXPECT_EQ(readFile(mRootPath + QStringLiteral("f.bin")), old);
}

// A process killed while a build runs leaves what it had finished on disk: the next builder takes
// it from there. The killed builder runs in a child process of its own, against this one's server.
TEST_F(PatchBuilderTest, AProcessKilledMidBuildIsResumedByTheNextBuilder)
{
    const QByteArray oldA = seeded(512 * 1024, 101);
    const QByteArray oldB = seeded(512 * 1024, 102);
    const QList<TreeFile> tree = {{QStringLiteral("a.bin"), oldA, withInsertion(oldA), {}, -1},
        {QStringLiteral("b.bin"), oldB, withInsertion(oldB), {}, -1}};
    if (VelmarTest::inFreshProcess()) {
        // The child: build until a.bin's spans are all written, then die without any clean-up.
        BuilderRun* run = new BuilderRun(qEnvironmentVariable("PATCH_TEST_ROOT"), true, true); // never freed
        run->builder->Initialize(qEnvironmentVariable("PATCH_TEST_URL"), metadataOf(tree));
        if (!run->recorder.waitFor(QStringLiteral("Initialized:")))
            ::_exit(3);
        const QString remoteOfA
            = run->recorder.events().filter(QStringLiteral("Progress:0:0:")).value(0).section(':', 3);
        run->builder->Start();
        if (!run->recorder.waitFor(QStringLiteral("Progress:0:%1:%1").arg(remoteOfA), 30000))
            ::_exit(4);
        ::kill(::getpid(), SIGKILL);
    }
    const PatchBuilderFileMetadataQList files = makeTree(tree);
    const QPair<qint64, qint64> dataOfB = memberData(QStringLiteral("b.bin"));
    auto latch = std::make_shared<VelmarTest::ResponseLatch>();
    mServer.route("GET", "/sync.zip",
        VelmarTest::rangeHandler(BodySource::file(mZipPath), [dataOfB, latch](VelmarTest::HttpResponse& r) {
            // Only b.bin's spans: the directory reads at the end of the package go through.
            const qint64 first = contentRangeFirst(r.headers);
            if (first >= dataOfB.first && contentRangeLast(r.headers) < dataOfB.second)
                r.latch = latch;
        }));
    std::string output;
    const int status = VelmarTest::runCurrentTestInFreshProcess(
        &output, "PATCH_TEST_ROOT='" + mRoot.path().toStdString() + "' PATCH_TEST_URL='" + mUrl.toStdString() + "'");
    ASSERT_EQ(status, 128 + SIGKILL) << output;
    latch->release();
    EXPECT_EQ(readFile(mRootPath + QStringLiteral("a.bin")), oldA);
    mServer.route("GET", "/sync.zip", VelmarTest::rangeHandler(BodySource::file(mZipPath)));
    const int before = mServer.requests().size();
    BuilderRun run(mRoot.path(), true, true);
    run.builder->Initialize(mUrl, files);
    ASSERT_TRUE(run.recorder.waitFor(QStringLiteral("Initialized:")));
    const qint64 remoteOfB
        = run.recorder.events().filter(QStringLiteral("Progress:1:0:")).value(0).section(':', 3).toLongLong();
    run.builder->Start();
    ASSERT_EQ(run.recorder.waitForEnd(), QStringLiteral("Complete")) << run.recorder.events().join(' ').toStdString();
    EXPECT_EQ(readFile(mRootPath + QStringLiteral("a.bin")), withInsertion(oldA));
    EXPECT_EQ(readFile(mRootPath + QStringLiteral("b.bin")), withInsertion(oldB));
    EXPECT_EQ(tempFiles(), QStringList());
    // The signatures and a.bin's spans came from the killed run's files.
    EXPECT_EQ(fetchedInsideMembers(true, before), 0);
    EXPECT_GT(remoteOfB, 0);
    EXPECT_EQ(fetchedInsideMembers(false, before), remoteOfB);
}

TEST_F(PatchBuilderTest, CancelDeletesTheFourTemporaryFiles)
{
    const QByteArray old = seeded(256 * 1024, 61);
    const QByteArray neu = withInsertion(old);
    const PatchBuilderFileMetadataQList files = makeTree({{QStringLiteral("f.bin"), old, neu, {}, -1}});
    ASSERT_TRUE(writeFile(mRootPath + QStringLiteral("f.bin.yarroPatchTemp"), "partial"));
    ASSERT_TRUE(writeFile(mRootPath + QStringLiteral("f.bin.yarroPatchDiff.yarroPatchTemp"), "x"));
    BuilderRun run(mRoot.path(), true, true);
    run.builder->Initialize(mUrl, files);
    ASSERT_TRUE(run.recorder.waitFor(QStringLiteral("Initialized:")));
    ASSERT_FALSE(tempFiles().isEmpty());
    run.builder->Cancel();
    EXPECT_EQ(run.recorder.waitForEnd(), QStringLiteral("Canceled"));
    EXPECT_EQ(tempFiles(), QStringList());
    EXPECT_EQ(readFile(mRootPath + QStringLiteral("f.bin")), old);
    run.builder->Start();
    EXPECT_TRUE(run.recorder.waitFor(QStringLiteral("Canceled")));
}

TEST_F(PatchBuilderTest, ANameLeavingTheRootFailsBeforeAnyFileIsTouched)
{
    const QByteArray old = seeded(64 * 1024, 71);
    PatchBuilderFileMetadataQList files = makeTree({{QStringLiteral("f.bin"), old, editedInPlace(old), {}, -1}});
    files[0].stagedFileName = QStringLiteral("../outside.bin");
    BuilderRun run(mRoot.path(), true, true);
    run.builder->Initialize(mUrl, files);
    EXPECT_EQ(run.recorder.waitForEnd(), QStringLiteral("Fatal:%1:0").arg(PatchBuilderError::FileNotSpecified, 0, 16));
    EXPECT_FALSE(QFileInfo::exists(mRoot.path() + QStringLiteral("/../outside.bin")));
    EXPECT_EQ(tempFiles(), QStringList());
}

TEST(PatchBuilderStatic, ErrorTableAndTexts)
{
    struct Row {
        int id;
        qint32 type;
    };
    // Both ways, first matching row: the HTTP ids all map to one type, which maps back to the first.
    const Row rows[] = {{0, 0}, {-1, PatchBuilderError::UNKNOWN}, {0x2000, PatchBuilderError::FileOpenFailure},
        {0x2006, PatchBuilderError::FileCorrupt}, {0x200D, PatchBuilderError::FileCreateError},
        {0x2020, PatchBuilderError::DirCreateError}, {0x2023, PatchBuilderError::DirRemoveError},
        {0x3000, PatchBuilderError::XMLError}, {0x7000, PatchBuilderError::ServerError},
        {0x8000, DownloadError::HttpError}};
    for (const Row& row : rows) {
        EXPECT_EQ(PatchBuilder::ContentDownloadErrorForPatchError(row.id), row.type) << row.id;
        EXPECT_EQ(PatchBuilder::PatchErrorForContentDownloadError(row.type), row.id) << row.type;
    }
    EXPECT_EQ(PatchBuilder::ContentDownloadErrorForPatchError(0x800C), DownloadError::HttpError);
    EXPECT_EQ(PatchBuilder::ContentDownloadErrorForPatchError(0x800D), PatchBuilderError::UNKNOWN);
    EXPECT_EQ(PatchBuilder::ContentDownloadErrorForPatchError(0x1000), PatchBuilderError::UNKNOWN);
    EXPECT_EQ(PatchBuilder::PatchErrorForContentDownloadError(PatchBuilderError::RejectFileNonOptimal), -1);

    Yarro::Patch::Error error(3, 2, 0x2000, "ctx %2", "File.cpp", 17);
    const QString text = PatchBuilder::FormatPatchError(error);
    EXPECT_TRUE(text.startsWith(QStringLiteral("YarroPatch error: "))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral(" [Class: 3 SysErr: 2 ErrId: 8192] at (File.cpp:17) Ctx: ctx %2")))
        << text.toStdString();
}

TEST(PatchBuilderStatic, ClearTempFilesForEntryRemovesTheFourFilesAndSparesOthers)
{
    QTemporaryDir dir;
    const QString root = dir.path() + QLatin1Char('/');
    const QStringList four {QStringLiteral("a/f.bin.yarroPatchDiff.yarroPatchTemp"),
        QStringLiteral("a/f.bin.yarroPatchDiff"), QStringLiteral("s/f.bin.yarroPatchBFI"),
        QStringLiteral("s/f.bin.yarroPatchTemp")};
    for (const QString& name : four + QStringList {QStringLiteral("a/f.bin"), QStringLiteral("s/f.bin")})
        ASSERT_TRUE(writeFile(root + name, "x"));
    DownloaderTest::LogRecorder log;
    PatchBuilder::ClearTempFilesForEntry(root, QStringLiteral("a/f.bin"), QStringLiteral("s/f.bin"));
    for (const QString& name : four)
        EXPECT_FALSE(QFileInfo::exists(root + name)) << name.toStdString();
    EXPECT_EQ(log.countStartingWith(QStringLiteral("PatchBuilder: Unable to remove file: ")), 0);
    // One that cannot go (a folder in its place) is logged and the rest still go.
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("s/f.bin.yarroPatchBFI/inner")));
    ASSERT_TRUE(writeFile(root + four[3], "x"));
    PatchBuilder::ClearTempFilesForEntry(root, QStringLiteral("a/f.bin"), QStringLiteral("s/f.bin"));
    EXPECT_EQ(log.countStartingWith(QStringLiteral("PatchBuilder: Unable to remove file: ") + root + four[2]), 1);
    EXPECT_FALSE(QFileInfo::exists(root + four[3]));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("a/f.bin")));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("s/f.bin")));
    // A name that leaves the root deletes nothing.
    ASSERT_TRUE(writeFile(dir.path() + QStringLiteral("/x.yarroPatchBFI"), "x"));
    PatchBuilder::ClearTempFilesForEntry(root + QStringLiteral("s/"), QStringLiteral("f"), QStringLiteral("../x"));
    EXPECT_TRUE(QFileInfo::exists(dir.path() + QStringLiteral("/x.yarroPatchBFI")));
}

TEST(PatchBuilderStatic, BuilderAnswersForItsBasesAndLivesOnItsOwnThread)
{
    BuilderRun run(QDir::tempPath(), true, true);
    QObject* object = run.builder;
    EXPECT_NE(object->qt_metacast("Yarro::Patch::DebugTraceHandler"), nullptr);
    EXPECT_NE(object->qt_metacast("Yarro::Patch::PatchBuilder::GenerateBuiltFileInfoEventCallback"), nullptr);
    EXPECT_NE(object->qt_metacast("Yarro::Patch::ErrorBase"), nullptr);
    EXPECT_EQ(object->thread()->objectName(), QStringLiteral("PatchBuilder Thread"));
    EXPECT_NE(object->thread(), QThread::currentThread());
    EXPECT_EQ(run.builder->NextDiffFileId(), 0);
    EXPECT_EQ(run.builder->NextDiffFileId(), 1);
    run.destroy();
}

} // namespace
