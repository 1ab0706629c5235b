// A package installed, updated and repaired end to end: a real protocol on its own thread, driven
// as the self-update service drives it, fetching a generated zip from the local range server over
// real download sessions, with the reference tree that the zip was made from as the judge.

#include "DownloaderTestSupport.h"
#include "PackageProtocolTestSupport.h"
#include "PackageServerFixture.h"
#include "PackageTestOwner.h"

#include "services/debug/DebugService.h"
#include "services/downloader/ContentDownloadError.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/DownloadSession.h"
#include "services/downloader/source/io/UnpackService.h"
#include "services/downloader/source/protocols/ContentProtocols.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"
#include "tests/services/platform/TelemetryRecorder.h"

#include "tests/helpers/HttpTestServer.h"
#include "tests/helpers/ZipMaker.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

using namespace Velmar::Downloader;
using namespace VelmarTest;
using namespace DownloaderTest;

namespace {

class PackageE2eTest : public PackageServerTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PackageServerTest::SetUp());
        ref = dir.filePath("ref");
    }

    void makePackage(const std::vector<ZipMember>& members, const ZipOptions& options = {})
    {
        QDir(ref).removeRecursively();
        manifest.clear();
        ASSERT_TRUE(makeZipTree(zip, ref.toStdString(), members, manifest, options));
        zipSize = QFileInfo(QString::fromStdString(zip)).size();
    }

    OpenPackageProtocol* makeProtocol(bool update = false)
    {
        return PackageServerTest::makeProtocol(
            [update](OpenPackageProtocol* protocol) { protocol->SetUpdateFlag(update, false); });
    }

    // Every difference between the unpack folder and the reference tree, as text; empty when equal.
    QStringList differences() const
    {
        QStringList out;
        for (const TreeRecord& record : manifest) {
            const QString path = unpack + record.name;
            if (record.name.endsWith('/')) {
                if (!QFileInfo(path).isDir())
                    out << "missing folder " + record.name;
                continue;
            }
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                out << "missing " + record.name;
                continue;
            }
            const QByteArray sha = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
            if (file.size() != record.size || sha != record.sha256)
                out << "differs " + record.name;
        }
        QDirIterator it(unpack, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString name = QDir(unpack).relativeFilePath(it.next());
            if (name.endsWith("_Pkg_STAGED") || name.endsWith("_stream") || name.contains(".yarroPatch"))
                out << "left over " + name;
        }
        return out;
    }

    QString ref;
    qint64 zipSize = 0;
};

TEST_F(PackageE2eTest, FreshInstallEqualsTheReferenceAndFetchesEachMemberOnce)
{
    makePackage(generatedTree(120, 5, 3 * 1024 * 1024));
    servePackage();
    OpenPackageProtocol* protocol = makeProtocol();
    PackageTestOwner owner(protocol);
    owner.install(url(), unpack);
    ASSERT_TRUE(owner.waitFor("Finished", 120000)) << owner.log().events().join(',').toStdString();
    EXPECT_FALSE(owner.log().has("Error:")) << owner.log().events().join(',').toStdString();
    EXPECT_EQ(differences(), QStringList());
    // The members' bytes went once; the directory reads add a little on top.
    EXPECT_LT(server.totalBytesSent(), zipSize + zipSize / 10);

    // A job already on disk starts and finishes without fetching a member again.
    const qint64 before = server.totalBytesSent();
    owner.log().clear();
    DownloaderTest::LogRecorder logs;
    owner.install(url(), unpack);
    ASSERT_TRUE(owner.waitFor("Finished", 60000)) << owner.log().events().join(',').toStdString();
    EXPECT_TRUE(owner.log().has("Started"));
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Total requests: 0")));
    EXPECT_LT(server.totalBytesSent() - before, zipSize / 10);
    EXPECT_EQ(differences(), QStringList());
    destroyProtocol(protocol);
}

TEST_F(PackageE2eTest, AnUpdateStaysStagedUntilFinalizeWhichGivesTheNewTreeAndDropsUnusedFiles)
{
    std::vector<ZipMember> v1 = generatedTree(60, 1);
    v1.push_back(zipMember("old/only-in-v1.txt", "text", 300));
    makePackage(v1);
    servePackage();
    {
        OpenPackageProtocol* protocol = makeProtocol();
        PackageTestOwner owner(protocol);
        owner.install(url(), unpack);
        ASSERT_TRUE(owner.waitFor("Finished", 120000)) << owner.log().events().join(',').toStdString();
        destroyProtocol(protocol);
    }
    ASSERT_TRUE(QFileInfo::exists(unpack + "old/only-in-v1.txt"));
    const std::vector<TreeRecord> old = manifest;

    makePackage(generatedTree(60, 2));
    servePackage();
    OpenPackageProtocol* protocol = makeProtocol(true);
    PackageTestOwner owner(protocol);
    owner.install(url(), unpack);
    ASSERT_TRUE(owner.waitFor("Finished", 120000)) << owner.log().events().join(',').toStdString();
    EXPECT_FALSE(owner.log().has("Error:"));

    // Before Finalize every changed file waits under its staged name; the installed tree is v1's.
    QString changed;
    for (size_t i = 0; i < manifest.size() && changed.isEmpty(); ++i)
        if (!manifest[i].name.endsWith('/') && manifest[i].size > 0 && manifest[i].sha256 != old[i].sha256)
            changed = manifest[i].name;
    ASSERT_FALSE(changed.isEmpty());
    qint64 staged = 0;
    bool isStaged = false;
    onProtocolThread(protocol, [&] {
        staged = protocol->stagedFileCount();
        QString path;
        quint32 crc = 0;
        isStaged = protocol->IsStaged(changed, path, crc);
    });
    EXPECT_GT(staged, 0);
    EXPECT_TRUE(isStaged) << changed.toStdString();
    EXPECT_FALSE(differences().isEmpty());

    owner.finalize();
    ASSERT_TRUE(owner.waitFor("Finalized", 60000)) << owner.log().events().join(',').toStdString();
    EXPECT_FALSE(owner.log().has("Error:"));
    EXPECT_EQ(differences(), QStringList());
    EXPECT_FALSE(QFileInfo::exists(unpack + "old/only-in-v1.txt"));
    destroyProtocol(protocol);
}

// A range handler over the package that changes the first `times` answers whose range covers any
// of [first, end) of the archive (a member's request may begin at an earlier member). The reads of
// the directory, which run to the archive's end, are left alone. `left` counts the faults not yet
// served.
HttpTestServer::Handler faultInside(const QString& zip, qint64 first, qint64 end, int times,
                                    std::function<void(HttpResponse&)> fault,
                                    std::shared_ptr<int> left = std::make_shared<int>())
{
    *left = times;
    const qint64 size = QFileInfo(zip).size();
    auto normal = rangeHandler(BodySource::file(zip));
    return [=](const HttpRequest& request) {
        HttpResponse response = normal(request);
        const QByteArray range = request.header("Range");
        if (!range.startsWith("bytes="))
            return response;
        const int dash = range.indexOf('-');
        const qint64 start = range.mid(6, dash - 6).toLongLong();
        const QByteArray lastText = range.mid(dash + 1);
        const qint64 last = lastText.isEmpty() ? size - 1 : lastText.toLongLong();
        if (start < end && last >= first && last < size - 1 && *left > 0) {
            --*left;
            fault(response);
        }
        return response;
    };
}

TEST_F(PackageE2eTest, FaultsEndByteExactOrWithTheirErrorAndNeverAsFinishedWithWrongBytes)
{
    makePackage(generatedTree(30, 7, 1024 * 1024));
    const std::vector<ZipInfoRecord> info = pythonInfoList(zip);
    const auto large = std::find_if(info.begin(), info.end(), [](const ZipInfoRecord& r) { return r.name == "Data/large.bin"; });
    ASSERT_NE(large, info.end());
    // Only the member's own requests are changed: those that start at its local header or, resumed,
    // at its data. The directory reads at the end of the archive may start inside the member too.
    const qint64 first = large->headerOffset;
    QFile archive(QString::fromStdString(zip));
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly) && archive.seek(first));
    const QByteArray header = archive.read(30);
    const qint64 dataOffset = first + 30 + (uchar(header[26]) | uchar(header[27]) << 8) + (uchar(header[28]) | uchar(header[29]) << 8);
    const qint64 end = dataOffset + 1;
    const qint64 middle = first + 200 + large->compressedSize / 2;
    const QString file = QString::fromStdString(zip);
    const auto body = [](qint64 extra) {
        return [extra](HttpResponse& r) { r.source.size += extra; };
    };
    // A body that stops part way and never goes on while the row runs.
    auto stall = std::make_shared<ResponseLatch>();
    // The faults of each faultInside row not yet served, in the rows' order; none may be left.
    std::vector<std::shared_ptr<int>> unserved;
    const auto fault = [&](int times, std::function<void(HttpResponse&)> change) {
        unserved.push_back(std::make_shared<int>());
        return faultInside(file, first, end, times, change, unserved.back());
    };
    struct Row {
        const char* name;
        HttpTestServer::Handler handler;
        bool finishes;
        const char* logLine; // a log line the row must show
        int timeOutMs = 0;   // > 0: the stall limit of a range (MaxTimeOutAllowed) for the row
    } rows[] = {
        {"corrupt once", corruptingRangeHandler(BodySource::file(file), {middle}, 1), true,
         "Redownloading: Data/large.bin Restart: true"},
        {"corrupt twice", corruptingRangeHandler(BodySource::file(file), {middle}, 2), false,
         "Failed to re-request file with error condition, halting download session"},
        {"503 twice", fault(2, [](HttpResponse& r) { r = HttpResponse(); r.status = 503; }),
         true, ""},
        {"reset mid-range", fault(1, [](HttpResponse& r) { r.cutAfter = 5000; r.reset = true; }),
         true, ""},
        {"short 206", fault(1, [](HttpResponse& r) { r.cutAfter = 7000; }), true, ""},
        {"excess 206", fault(1, body(64)), true, ""},
        {"stall mid-body",
         fault(1, [stall](HttpResponse& r) { r.pauseAfter = 5000; r.pauseLatch = stall; }),
         true, "", 1500},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(unpack).removeRecursively();
        QDir(work).removeRecursively();
        QDir().mkpath(work);
        servePackage(row.handler);
        const int requestsBefore = server.requestCount();
        if (row.timeOutMs) {
            DownloadService::release();
            Velmar::Services::writeSetting(Velmar::Services::SETTING_MaxTimeOutAllowed, row.timeOutMs);
            DownloadService::init();
        }
        OpenPackageProtocol* protocol = makeProtocol();
        PackageTestOwner owner(protocol);
        DownloaderTest::LogRecorder logs;
        owner.install(url(), unpack);
        if (row.finishes) {
            ASSERT_TRUE(owner.waitFor("Finished", 120000)) << owner.log().events().join(',').toStdString();
            EXPECT_EQ(differences(), QStringList());
        } else {
            ASSERT_TRUE(owner.waitFor("Paused", 120000)) << owner.log().events().join(',').toStdString();
            EXPECT_FALSE(owner.log().has("Finished"));
            EXPECT_TRUE(owner.log().has(QStringLiteral("Error:")));
            const QStringList errors = owner.log().events().filter("Error:");
            EXPECT_TRUE(errors.join(',').contains(QString::number(ProtocolError::RedownloadTooManyRetries)))
                << errors.join(',').toStdString();
        }
        if (*row.logLine)
            EXPECT_TRUE(logs.anyContains(QString::fromLatin1(row.logLine)));
        destroyProtocol(protocol);
        if (row.timeOutMs) {
            // The stalled range was given up and asked again.
            const QList<HttpRequest> requests = server.requests();
            int atMember = 0;
            for (int i = requestsBefore; i < requests.size(); ++i) {
                const QByteArray range = requests[i].header("Range");
                const qint64 start = range.startsWith("bytes=") ? range.mid(6, range.indexOf('-') - 6).toLongLong() : -1;
                atMember += start >= first && start < dataOffset + large->compressedSize ? 1 : 0;
            }
            EXPECT_GE(atMember, 2);
            Velmar::Services::writeSetting(Velmar::Services::SETTING_MaxTimeOutAllowed, 0);
        }
    }
    stall->release();
    for (size_t i = 0; i < unserved.size(); ++i)
        EXPECT_EQ(*unserved[i], 0) << "fault " << i << " was never served";
}

TEST_F(PackageE2eTest, ALocalHeaderLongerThanAChunkIsSkippedAcrossChunks)
{
    // Small requests and chunks, and a member whose local header carries a 60 KB extra field.
    DownloadService::release();
    Velmar::Services::writeSetting(Velmar::Services::SETTING_MinRequestSize, 4096);
    Velmar::Services::writeSetting(Velmar::Services::SETTING_MaxRequestSize, 4096);
    Velmar::Services::writeSetting(Velmar::Services::SETTING_IdealHttpRequestSize, 4096);
    DownloadService::init();
    ZipMember padded = zipMember("data/padded.bin", "random", 20000, 0);
    padded.extra = QByteArray("\xfe\xca\x60\xea", 4) + QByteArray(60000, 'e');
    ZipMember deflated = zipMember("data/padded.txt", "text", 50000, 8);
    deflated.extra = padded.extra;
    makePackage({zipMember("first.txt", "text", 100), padded, deflated});
    servePackage();
    OpenPackageProtocol* protocol = makeProtocol();
    PackageTestOwner owner(protocol);
    owner.install(url(), unpack);
    const bool finished = owner.waitFor("Finished", 120000);
    // 0 stands for the built-in sizes.
    Velmar::Services::writeSetting(Velmar::Services::SETTING_MinRequestSize, 0);
    Velmar::Services::writeSetting(Velmar::Services::SETTING_MaxRequestSize, 0);
    Velmar::Services::writeSetting(Velmar::Services::SETTING_IdealHttpRequestSize, 0);
    ASSERT_TRUE(finished) << owner.log().events().join(',').toStdString();
    EXPECT_EQ(differences(), QStringList());
    destroyProtocol(protocol);
}

TEST_F(PackageE2eTest, CancelMidRunRemovesAFreshInstallButASafeCancelKeepsIt)
{
    makePackage(generatedTree(40, 9, 512 * 1024));
    const std::vector<ZipInfoRecord> info = pythonInfoList(zip);
    const auto large = std::find_if(info.begin(), info.end(), [](const ZipInfoRecord& r) { return r.name == "Data/large.bin"; });
    ASSERT_NE(large, info.end());
    for (const bool safe : {false, true}) {
        SCOPED_TRACE(safe);
        QDir(unpack).removeRecursively();
        QDir(work).removeRecursively();
        QDir().mkpath(work);
        // The large member's answer is held, so the run is still going when the cancel comes.
        auto latch = std::make_shared<ResponseLatch>();
        servePackage(faultInside(QString::fromStdString(zip), large->headerOffset, large->headerOffset + 1, 1,
                          [latch](HttpResponse& r) { r.latch = latch; }));
        OpenPackageProtocol* protocol = makeProtocol();
        protocol->SetSafeCancelFlag(safe);
        ContentProtocolPackage::setTimerIntervalsForTesting(2000, 0);
        PackageTestOwner owner(protocol);
        owner.install(url(), unpack);
        ASSERT_TRUE(owner.waitFor("Started", 60000)) << owner.log().events().join(',').toStdString();
        ASSERT_TRUE(QFileInfo::exists(work + "Game.pkg"));
        owner.cancel();
        const bool canceled = owner.waitFor("Canceled", 60000);
        latch->release();
        ContentProtocolPackage::setTimerIntervalsForTesting(0, 0);
        ASSERT_TRUE(canceled) << owner.log().events().join(',').toStdString();
        QStringList left;
        QDirIterator it(unpack, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            left << it.next();
        if (safe) {
            EXPECT_FALSE(left.isEmpty());
            EXPECT_TRUE(QFileInfo::exists(work + "Game.pkg"));
        } else {
            EXPECT_EQ(left, QStringList());
            EXPECT_FALSE(QFileInfo::exists(work + "Game.pkg"));
            EXPECT_FALSE(QFileInfo::exists(work + "map.crc"));
        }
        destroyProtocol(protocol);
    }
}

TEST_F(PackageE2eTest, ADifferentialUpdateRebuildsChangedFilesFetchingLessThanTheirSize)
{
    // Version A installed from its package.
    const auto random = [](int seed, int size) {
        QByteArray out(size, 0);
        quint32 x = 2463534242u + quint32(seed);
        for (int i = 0; i < size; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            out[i] = char(x);
        }
        return out;
    };
    const QByteArray a1 = random(1, 200000);
    const QByteArray a2 = random(2, 150000);
    QByteArray b1 = a1;
    b1.insert(70000, random(3, 3000)); // an insertion
    QByteArray b2 = a2;
    b2.remove(20000, 5000);            // a deletion
    b2.append(random(4, 4000));        // and an append
    const QByteArray small = random(5, 60 * 1024); // never patched: fetched whole
    const auto member = [](const char* name, const QByteArray& bytes) {
        ZipMember m;
        m.name = name;
        m.data = bytes;
        m.method = 0;
        return m;
    };
    makePackage({member("data/one.bin", a1), member("data/two.bin", a2), member("data/small.bin", random(6, 60 * 1024)),
                 member("data/removed.bin", random(7, 1000))});
    servePackage();
    {
        OpenPackageProtocol* protocol = makeProtocol();
        PackageTestOwner owner(protocol);
        owner.install(url(), unpack);
        ASSERT_TRUE(owner.waitFor("Finished", 120000)) << owner.log().events().join(',').toStdString();
        destroyProtocol(protocol);
    }

    // Version B, and its sync package: each file's block signature beside the file itself.
    makePackage({member("data/one.bin", b1), member("data/two.bin", b2), member("data/small.bin", small),
                 member("data/new.bin", random(8, 2000))});
    servePackage();
    const QString syncDir = dir.filePath("sync");
    QDir().mkpath(syncDir);
    std::vector<std::string> arguments {
        QFile::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3",
        qEnvironmentVariable("VELMAR_SOURCE_DIR").toStdString() + "/tests/helpers/PatchFileMaker.py"};
    QStringList members;
    int n = 0;
    for (const auto& file : {qMakePair(QString("data/one.bin"), b1), qMakePair(QString("data/two.bin"), b2)}) {
        const QString newPath = syncDir + QString("/new%1").arg(n);
        const QString diffPath = syncDir + QString("/diff%1").arg(n++);
        QFile out(newPath);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(file.second);
        out.close();
        arguments.insert(arguments.end(), {"diff", newPath.toStdString(), "1024", "versioned", diffPath.toStdString(), "--"});
        members << file.first + "=" + newPath << file.first + ".yarroPatchDiff=" + diffPath;
    }
    arguments.insert(arguments.end(), {"zip", (syncDir + "/sync.zip").toStdString()});
    for (const QString& m : members)
        arguments.push_back(m.toStdString());
    ASSERT_EQ(runProgram(arguments), 0);
    server.route("GET", "/sync.zip", rangeHandler(BodySource::file(syncDir + "/sync.zip")));

    // Real sessions; the test has no login session for the patch builder's to follow.
    DownloadService::setSessionFactoryForTesting([](const QString& address, const DownloadServiceOptions& options) {
        DownloadServiceOptions own = options;
        own.requiresLoginSession = false;
        return static_cast<IDownloadSession*>(new DownloadSession(address, own));
    });
    const qint64 before = server.totalBytesSent();
    OpenPackageProtocol* protocol = makeProtocol(true);
    protocol->SetDifferentialFlag(true, server.url("/sync.zip").toString());
    PackageTestOwner owner(protocol, true);
    DownloaderTest::LogRecorder logs;
    owner.install(url(), unpack);
    ASSERT_TRUE(owner.waitFor("Finalized", 120000)) << owner.log().events().join(',').toStdString();
    EXPECT_FALSE(owner.log().has("Error:")) << owner.log().events().join(',').toStdString();
    EXPECT_EQ(differences(), QStringList());
    EXPECT_FALSE(QFileInfo::exists(unpack + "data/removed.bin"));
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Patch Builder Finished")));
    // Fetched: the whole small and new files, the directories and signatures, and only the
    // changed spans of the two patched files.
    const qint64 fetched = server.totalBytesSent() - before;
    EXPECT_LT(fetched, b1.size() + b2.size()) << fetched;
    destroyProtocol(protocol);
}

} // namespace
