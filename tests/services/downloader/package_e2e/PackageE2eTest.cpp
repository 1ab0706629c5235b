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
#include "services/downloader/GetTick.h"
#include "services/downloader/source/io/UnpackService.h"
#include "services/downloader/source/protocols/ContentProtocols.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"
#include "tests/services/platform/TelemetryRecorder.h"

#include "oslayer/Files.h"

#include "tests/helpers/HttpTestServer.h"
#include "tests/helpers/ZipMaker.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <mutex>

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
    ASSERT_NO_FATAL_FAILURE(installToTheEnd(makeProtocol()));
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
// served; the server's thread counts it down while the test reads it.
HttpTestServer::Handler faultInside(const QString& zip, qint64 first, qint64 end, int times,
                                    std::function<void(HttpResponse&)> fault,
                                    std::shared_ptr<std::atomic<int>> left = std::make_shared<std::atomic<int>>())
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
    const auto error500 = [](HttpResponse& r) {
        r = HttpResponse();
        r.status = 500;
    };
    // Every answer of the member's first range is a 500; the 500s served are counted.
    auto always = std::make_shared<std::atomic<int>>();
    // The faults of each faultInside row not yet served, in the rows' order; none may be left.
    std::vector<std::shared_ptr<std::atomic<int>>> unserved;
    const auto fault = [&](int times, std::function<void(HttpResponse&)> change) {
        unserved.push_back(std::make_shared<std::atomic<int>>());
        return faultInside(file, first, end, times, change, unserved.back());
    };
    struct Row {
        const char* name;
        HttpTestServer::Handler handler;
        bool finishes;
        const char* logLine; // a log line the row must show
        int timeOutMs = 0;   // > 0: the stall limit of a range (MaxTimeOutAllowed) for the row
        bool clocked = false; // the test clock stands still but for the steps the row makes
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
        // The session's own retries wait seconds on the test clock; the member is re-issued 16
        // times, and its 17th error halts the run.
        {"500 always", faultInside(file, first, end, INT_MAX, error500, always), false,
         "Failed to re-request file with error condition, halting download session", 3600000, true},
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
        if (row.clocked)
            FreezeTickForTesting(true);
        owner.install(url(), unpack);
        if (row.clocked) {
            // Each step moves the clock a second on; the row's signal ends the steps.
            const char* end = row.finishes ? "Finished" : "Paused";
            for (int step = 0; step < 20000 && !owner.log().has(end); ++step) {
                AdvanceTickForTesting(1000 * 1000);
                owner.waitFor(end, 2);
            }
            FreezeTickForTesting(false);
        }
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
        if (row.clocked) {
            // The member's 17th error in a row was the one over the limit.
            int most = 0;
            const QString prefix = QStringLiteral("Redownloading: Data/large.bin Restart: false RetryCount: ");
            for (const auto& statement : logs.statements()) {
                const int at = statement.second.indexOf(prefix);
                if (at >= 0)
                    most = std::max(most, statement.second.mid(at + prefix.size()).section(' ', 0, 0).toInt());
            }
            EXPECT_EQ(most, 17);
            // The session retried the range on its own besides.
            EXPECT_GT(INT_MAX - *always, 17);
        }
        destroyProtocol(protocol);
        if (row.timeOutMs && !row.clocked) {
            // The stalled range was given up and asked again.
            const QList<HttpRequest> requests = server.requests();
            int atMember = 0;
            for (int i = requestsBefore; i < requests.size(); ++i) {
                const QByteArray range = requests[i].header("Range");
                const qint64 start = range.startsWith("bytes=") ? range.mid(6, range.indexOf('-') - 6).toLongLong() : -1;
                atMember += start >= first && start < dataOffset + large->compressedSize ? 1 : 0;
            }
            EXPECT_GE(atMember, 2);
        }
        if (row.timeOutMs)
            Velmar::Services::writeSetting(Velmar::Services::SETTING_MaxTimeOutAllowed, 0); // built-in
    }
    stall->release();
    for (size_t i = 0; i < unserved.size(); ++i)
        EXPECT_EQ(unserved[i]->load(), 0) << "fault " << i << " was never served";
}

TEST_F(PackageE2eTest, AGoodChunkBetweenTwoBurstsOfErrorsStartsTheMembersRetryCountAgain)
{
    // One stored member alone: a range cut short still hands good bytes over, and the range taken
    // up after them starts inside the member's data, so the member's errors come in two bursts
    // with a good chunk between them. Together the bursts are over the limit, each alone is not.
    // The session splits the member among workers; only the first sub-range's bytes can be handed
    // on in order, so only it is answered well, once.
    makePackage({zipMember("data/stored.bin", "random", 2 * 1024 * 1024, 0)});
    const std::vector<ZipInfoRecord> info = pythonInfoList(zip);
    ASSERT_EQ(info.size(), 1u);
    const qint64 first = info[0].headerOffset;
    const qint64 dataOffset = first + 30 + info[0].name.toUtf8().size();
    const qint64 end = dataOffset + info[0].compressedSize;
    // The server moves from phase to phase by the re-issues logged so far, when a request comes:
    // a re-issue is logged before its request leaves, so a loaded machine cannot stretch a burst
    // beyond its length by more than the re-issues already on their way.
    constexpr int kBurst = 10;
    constexpr int kLimit = 16; // the 17th re-issue in a row is over the limit
    static_assert(2 * kBurst > kLimit, "together the bursts are over the limit");
    enum Phase { FirstBurst, OneGoodPart, SecondBurst, Healthy };
    struct State {
        std::mutex lock;
        Phase phase = FirstBurst;
        int secondBurstFrom = -1;
        // Once the burst is over, the other sub-ranges' errors wait until the good part's bytes
        // are handed over: answered at once, they could re-issue the member (and drop the good
        // range still on its way) before its chunk arrives, and the bursts would run together.
        std::shared_ptr<ResponseLatch> goodPartHandedOver = std::make_shared<ResponseLatch>();
        bool holding = false;
    };
    auto state = std::make_shared<State>();
    const QString reissue = QStringLiteral("Redownloading: data/stored.bin Restart: false RetryCount: ");
    auto logs = std::make_shared<DownloaderTest::LogRecorder>();
    const auto reissues = [logs, reissue] {
        std::vector<int> counts;
        for (const auto& statement : logs->statements()) {
            const int at = statement.second.indexOf(reissue);
            if (at >= 0)
                counts.push_back(statement.second.mid(at + reissue.size()).section(' ', 0, 0).toInt());
        }
        return counts;
    };
    const auto normal = rangeHandler(BodySource::file(QString::fromStdString(zip)));
    const qint64 size = zipSize;
    servePackage([=](const HttpRequest& request) {
        HttpResponse response = normal(request);
        const QByteArray range = request.header("Range");
        if (!range.startsWith("bytes="))
            return response;
        const int dash = range.indexOf('-');
        const qint64 start = range.mid(6, dash - 6).toLongLong();
        const QByteArray lastText = range.mid(dash + 1);
        const qint64 last = lastText.isEmpty() ? size - 1 : lastText.toLongLong();
        if (start >= end || last < dataOffset || last == size - 1)
            return response; // the size probe, local header and directory reads
        const int seen = static_cast<int>(reissues().size());
        std::lock_guard<std::mutex> guard(state->lock);
        if (state->phase == FirstBurst && seen >= kBurst)
            state->phase = OneGoodPart;
        if (state->phase == SecondBurst && seen - state->secondBurstFrom >= kBurst)
            state->phase = Healthy;
        switch (state->phase) {
        case OneGoodPart:
            // The member's first sub-range is served whole; the others still fail.
            if (start == dataOffset) {
                state->phase = SecondBurst;
                state->secondBurstFrom = seen;
                break;
            }
            [[fallthrough]];
        case FirstBurst:
        case SecondBurst:
            response = HttpResponse();
            response.status = 500;
            if (state->phase != FirstBurst && !state->goodPartHandedOver->isReleased()) {
                response.latch = state->goodPartHandedOver;
                state->holding = true;
            }
            break;
        default:
            break;
        }
        return response;
    });
    OpenPackageProtocol* protocol = makeProtocol();
    PackageTestOwner owner(protocol);
    FreezeTickForTesting(true);
    owner.install(url(), unpack);
    const auto goodPartHandedOver = [&owner] {
        for (const QString& event : owner.log().events())
            if (event.startsWith(QLatin1String("TransferProgress:")) && !event.startsWith(QLatin1String("TransferProgress:0,")))
                return true;
        return false;
    };
    // Each step moves the test clock a second on, but not while errors wait for the good part:
    // a range stalled that long would be given up.
    for (int step = 0; step < 20000 && !owner.log().has("Finished") && !owner.log().has("Paused"); ++step) {
        bool waiting = false;
        {
            std::lock_guard<std::mutex> guard(state->lock);
            waiting = state->holding && !state->goodPartHandedOver->isReleased();
        }
        if (waiting && goodPartHandedOver())
            state->goodPartHandedOver->release();
        else if (!waiting)
            AdvanceTickForTesting(1000 * 1000);
        owner.waitFor("Finished", 2);
    }
    state->goodPartHandedOver->release();
    FreezeTickForTesting(false);
    EXPECT_TRUE(owner.waitFor("Finished", 60000)) << owner.log().events().join(',').toStdString();
    EXPECT_FALSE(owner.log().has("Error:")) << owner.log().events().join(',').toStdString();
    EXPECT_EQ(differences(), QStringList());
    const std::vector<int> counts = reissues();
    ASSERT_GE(static_cast<int>(counts.size()), 2 * kBurst);
    {
        std::lock_guard<std::mutex> guard(state->lock);
        EXPECT_EQ(state->phase, Healthy);
    }
    EXPECT_LE(*std::max_element(counts.begin(), counts.end()), kLimit);
    destroyProtocol(protocol);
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

TEST_F(PackageE2eTest, APauseWhileWritesAreHeldIsForcedAndOnlyACancelFollows)
{
    // The pause waits for the held write only until its time-out; the file is given up then, the
    // chunk's bytes going with it, so the session may go while the write still hangs.
    makePackage(generatedTree(30, 11, 512 * 1024));
    servePackage();
    // Every write of the large member waits until the test lets it go.
    const std::u16string held = (unpack + "Data/large.bin").toStdU16String();
    oslayer::InjectWriteFailure(held, -1, 0);
    // The pause's time-out (a minute) shortened; nothing else waits on it.
    ContentProtocolPackage::setTimerIntervalsForTesting(300, 0);
    OpenPackageProtocol* protocol = makeProtocol();
    PackageTestOwner owner(protocol);
    DownloaderTest::LogRecorder logs;
    owner.install(url(), unpack);
    for (int step = 0; step < 30000 && oslayer::WaitingInjectedWrites(held) == 0; ++step)
        owner.waitFor("Finished", 1);
    const bool writing = oslayer::WaitingInjectedWrites(held) > 0;
    if (writing) {
        owner.pause(false);
        // The held write never answers, so the pause is forced when its time is up.
        EXPECT_TRUE(owner.waitFor("Paused", 60000)) << owner.log().events().join(',').toStdString();
        EXPECT_TRUE(logs.anyContains(QStringLiteral("Pause timed out, forcing the issue.")));
        // What was stopped that way is not taken up again; only a cancel ends it.
        owner.log().clear();
        owner.resume();
        EXPECT_TRUE(owner.waitFor("Error:", 60000)) << owner.log().events().join(',').toStdString();
        EXPECT_TRUE(logs.anyContains(QStringLiteral("Can't resume.  Protocol was shutdown.")));
        owner.cancel();
        EXPECT_TRUE(owner.waitFor("Canceled", 60000)) << owner.log().events().join(',').toStdString();
    }
    // The held write goes on into a job that is gone: it must touch nothing freed.
    oslayer::InjectWriteFailure(held, 0, 0);
    ContentProtocolPackage::setTimerIntervalsForTesting(0, 0);
    destroyProtocol(protocol);
    ASSERT_TRUE(writing) << "no write of the member was ever held";
    EXPECT_FALSE(owner.log().has("Finished"));
}

// The package on three spans of a split zip, read through "file:" as a disc: one span taken out
// while its disc is read. Small chunks keep the held member's later ranges unread until then; the
// taken-out read is given up after the stall limit of a disc read (lowered to 3 s).
TEST_F(PackageE2eTest, ASpanTakenOutMidRunIsAwaitedAndTheInstallEndsByteExact)
{
    std::vector<ZipMember> members {zipMember("Data/first.bin", "random", 200000, 0)};
    const auto smalls = [&members](const char* folder, int count) {
        for (int i = 0; i < count; ++i)
            members.push_back(zipMember(std::string(folder) + "/f" + std::to_string(i) + ".txt", "text", 2000 + i * 97));
    };
    smalls("a", 8);
    members.push_back(zipMember("Data/across01.bin", "random", 150000, 0)); // from disc 0 onto disc 1
    smalls("b", 8);
    members.push_back(zipMember("Data/third.bin", "random", 150000, 8)); // starts on disc 1
    smalls("c", 8);
    members.push_back(zipMember("Data/across12.bin", "random", 120000, 0)); // from disc 1 onto disc 2
    smalls("d", 8);
    makePackage(members);
    const QString media = dir.filePath("media");
    const QString spans = media + "/Game";

    DownloadService::release();
    Velmar::Services::writeSetting(Velmar::Services::SETTING_MinRequestSize, 16384);
    Velmar::Services::writeSetting(Velmar::Services::SETTING_MaxRequestSize, 16384);
    Velmar::Services::writeSetting(Velmar::Services::SETTING_IdealHttpRequestSize, 16384);
    Velmar::Services::writeSetting(Velmar::Services::SETTING_IdealFileRequestSize, 16384);
    Velmar::Services::writeSetting(Velmar::Services::SETTING_MaxTimeOutAllowedDVD, 3000);
    DownloadService::init();
    // The disc check every 20 ms instead of every 5 s.
    ContentProtocolPackage::setTimerIntervalsForTesting(0, 20);
    struct Restore {
        ~Restore()
        {
            ContentProtocolPackage::setTimerIntervalsForTesting(0, 0);
            for (const Velmar::Services::Setting* key :
                 {&Velmar::Services::SETTING_MinRequestSize, &Velmar::Services::SETTING_MaxRequestSize,
                  &Velmar::Services::SETTING_IdealHttpRequestSize, &Velmar::Services::SETTING_IdealFileRequestSize,
                  &Velmar::Services::SETTING_MaxTimeOutAllowedDVD})
                Velmar::Services::writeSetting(*key, 0);
        }
    } restore;

    struct Row {
        const char* held;  // a member of the disc, whose writes wait while its span goes
        const char* span;  // that disc's span
        int disc;
        int otherDisc;     // the first other disc that still opens
    };
    const Row rows[] = {{"Data/first.bin", ".z01", 0, 1}, {"Data/third.bin", ".z02", 1, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.held);
        QDir(unpack).removeRecursively();
        QDir(work).removeRecursively();
        QDir(media).removeRecursively();
        QDir().mkpath(work);
        QDir().mkpath(media);
        ASSERT_EQ(runProgram({"zip", "-q", zip, "--out", (spans + ".zip").toStdString(), "-s", "300k"}), 0);
        for (const char* name : {".z01", ".z02", ".zip"})
            ASSERT_TRUE(QFileInfo::exists(spans + name)) << name;
        ASSERT_FALSE(QFileInfo::exists(spans + ".z03"));
        // Every disc asked for, over the whole run.
        QStringList asked;
        const auto keepAsked = [&asked](PackageTestOwner& owner) {
            for (const QString& event : owner.log().events())
                if (event.startsWith("CannotFindSource:"))
                    asked << event;
            owner.log().clear();
        };

        const std::u16string held = (unpack + row.held).toStdU16String();
        oslayer::InjectWriteFailure(held, -1, 0);
        OpenPackageProtocol* protocol = makeProtocol();
        PackageTestOwner owner(protocol);
        const QString url = QUrl::fromLocalFile(spans + ".zip").toString();
        owner.install(url, unpack, true);
        for (int step = 0; step < 30000 && oslayer::WaitingInjectedWrites(held) == 0 && !owner.log().has("Error:"); ++step)
            owner.waitFor("Finished", 1);
        const bool writing = oslayer::WaitingInjectedWrites(held) > 0;
        ASSERT_TRUE(QFile::rename(spans + row.span, spans + row.span + ".away"));
        oslayer::InjectWriteFailure(held, 0, 0);
        if (!writing) {
            destroyProtocol(protocol);
            FAIL() << "no write of the member was ever held: " << owner.log().events().join(',').toStdString();
        }

        // The read of the missing span fails: the disc was taken out.
        ASSERT_TRUE(owner.waitFor("Paused", 60000)) << owner.log().events().join(',').toStdString();
        EXPECT_TRUE(owner.log().has(QStringLiteral("Error:%1:").arg(ContentDownloadError::DiscEjected)))
            << owner.log().events().join(',').toStdString();
        EXPECT_FALSE(owner.log().has("Finished"));

        // Asked for until it is back, then found again as the same disc.
        keepAsked(owner);
        owner.retry();
        const QString wanted = QStringLiteral("CannotFindSource:%1,3,").arg(row.disc + 1);
        ASSERT_TRUE(owner.waitFor(wanted + "-1,1", 30000)) << owner.log().events().join(',').toStdString();
        ASSERT_TRUE(owner.waitFor(wanted + QStringLiteral("%1,0").arg(row.otherDisc), 30000))
            << owner.log().events().join(',').toStdString();
        keepAsked(owner);
        ASSERT_TRUE(owner.waitFor(wanted, 30000)); // and again, every interval
        ASSERT_TRUE(QFile::rename(spans + row.span + ".away", spans + row.span));
        ASSERT_TRUE(owner.waitFor("SourceFound:1", 30000)) << owner.log().events().join(',').toStdString();

        keepAsked(owner);
        owner.initialize(url, unpack, true);
        ASSERT_TRUE(owner.waitFor("Initialized", 60000)) << owner.log().events().join(',').toStdString();
        owner.resume();
        ASSERT_TRUE(owner.waitFor("Finished", 120000)) << owner.log().events().join(',').toStdString();
        EXPECT_FALSE(owner.log().has("Error:")) << owner.log().events().join(',').toStdString();
        EXPECT_EQ(differences(), QStringList());
        // The discs asked for are 1 to 3: never one past the last.
        keepAsked(owner);
        EXPECT_FALSE(asked.isEmpty());
        for (const QString& event : asked)
            EXPECT_LE(event.mid(17).section(',', 0, 0).toInt(), 3) << event.toStdString();
        destroyProtocol(protocol);
    }

    // Installed again over the finished tree: no disc has anything left to fetch, and each is
    // still gone through to the end.
    OpenPackageProtocol* again = makeProtocol();
    PackageTestOwner owner(again);
    DownloaderTest::LogRecorder logs;
    owner.install(QUrl::fromLocalFile(spans + ".zip").toString(), unpack, true);
    ASSERT_TRUE(owner.waitFor("Finished", 60000)) << owner.log().events().join(',').toStdString();
    EXPECT_FALSE(owner.log().has("Error:")) << owner.log().events().join(',').toStdString();
    EXPECT_EQ(logs.countStartingWith(QStringLiteral("[Game Title: Game][ProductID:Game]Total requests: 0")), 3);
    EXPECT_EQ(differences(), QStringList());
    destroyProtocol(again);
}

TEST_F(PackageE2eTest, AMemberOfALaterDiscIsReadFromItsOwnHeaderWhereverTheFirstDiscHasOne)
{
    // Offsets count from the start of each span: b.bin ends 4 bytes into the second span, so
    // ccc.bin's header lies at offset 4 there, where a.bin's lies on the first. Their names differ
    // in length, and so do their data offsets.
    makePackage({zipMember("a.bin", "random", 1000, 0), zipMember("b.bin", "random", 64466, 0),
                 zipMember("ccc.bin", "random", 3000, 0), zipMember("d.bin", "random", 2000, 0)});
    const QString spans = dir.filePath("media/Game");
    QDir().mkpath(dir.filePath("media"));
    ASSERT_EQ(runProgram({"zip", "-q", zip, "--out", (spans + ".zip").toStdString(), "-s", "64k"}), 0);
    const QByteArray second = readWholeFile((spans + ".zip").toStdString());
    ASSERT_EQ(second.mid(4, 4), QByteArray("PK\x03\x04", 4));
    ASSERT_EQ(second.mid(4 + 30, 7), QByteArray("ccc.bin"));

    OpenPackageProtocol* protocol = makeProtocol();
    PackageTestOwner owner(protocol);
    owner.install(QUrl::fromLocalFile(spans + ".zip").toString(), unpack, true);
    ASSERT_TRUE(owner.waitFor("Finished", 60000)) << owner.log().events().join(',').toStdString();
    // A disc's wrong CRC is let through (discs of some releases carry such members): only the
    // bytes themselves show a data offset taken from the other disc.
    EXPECT_EQ(differences(), QStringList());
    destroyProtocol(protocol);
}

TEST_F(PackageE2eTest, ADifferentialUpdateRebuildsChangedFilesFetchingLessThanTheirSize)
{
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
    // Grows by far more than its packed size (about 70 KB): fetched whole although it is large
    // and its signature is offered.
    const QByteArray a3 = random(9, 70000);
    const QByteArray b3 = a3 + QByteArray(300000, 'z');
    const auto member = [](const char* name, const QByteArray& bytes, int method = 0) {
        ZipMember m;
        m.name = name;
        m.data = bytes;
        m.method = method;
        return m;
    };
    const std::vector<ZipMember> versionA = {member("data/one.bin", a1), member("data/two.bin", a2),
                                             member("data/small.bin", random(6, 60 * 1024)),
                                             member("data/removed.bin", random(7, 1000)), member("data/grown.bin", a3)};
    const std::vector<ZipMember> versionB = {member("data/one.bin", b1), member("data/two.bin", b2),
                                             member("data/small.bin", small), member("data/new.bin", random(8, 2000)),
                                             member("data/grown.bin", b3, 8)};

    // The sync package of B: each file's block signature beside the file itself.
    const QString syncDir = dir.filePath("sync");
    QDir().mkpath(syncDir);
    std::vector<std::string> arguments {
        QFile::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3",
        qEnvironmentVariable("VELMAR_SOURCE_DIR").toStdString() + "/tests/helpers/PatchFileMaker.py"};
    QStringList members;
    int n = 0;
    for (const auto& file : {qMakePair(QString("data/one.bin"), b1), qMakePair(QString("data/two.bin"), b2),
                             qMakePair(QString("data/grown.bin"), b3)}) {
        const QString newPath = syncDir + QString("/new%1").arg(n);
        const QString diffPath = syncDir + QString("/diff%1").arg(n++);
        QFile out(newPath);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(file.second);
        out.close();
        arguments.insert(arguments.end(), {"diff", newPath.toStdString(), "1024", "versioned", diffPath.toStdString(), "--"});
        members << file.first + "=" + newPath << file.first + ".yarroPatchDiff=" + diffPath;
    }
    const QString syncZip = syncDir + "/sync.zip";
    arguments.insert(arguments.end(), {"zip", syncZip.toStdString()});
    for (const QString& m : members)
        arguments.push_back(m.toStdString());
    ASSERT_EQ(runProgram(arguments), 0);
    const auto syncServed = rangeHandler(BodySource::file(syncZip));
    // The builder fetches the changed spans of a rebuilt file from that file's member in the sync
    // package, and only once it is ready; its plan comes from the signatures and the directory.
    qint64 rebuiltFirst = -1;
    qint64 rebuiltEnd = -1;
    for (const ZipInfoRecord& record : pythonInfoList(syncZip.toStdString()))
        if (record.name == "data/one.bin") {
            rebuiltFirst = record.headerOffset + 30 + record.name.toUtf8().size();
            rebuiltEnd = rebuiltFirst + record.compressedSize;
        }
    ASSERT_GT(rebuiltFirst, 0);
    enum SyncFault { NoFault, Missing, SpansRefused };
    auto syncFault = std::make_shared<std::atomic<int>>(NoFault);
    // A refusal that is not tried again: the builder's request fails at once.
    std::shared_ptr<HttpTestServer::Handler> spansRefused;
    const auto syncHandler = [=, &spansRefused](const HttpRequest& request) {
        if (syncFault->load() == SpansRefused)
            return (*spansRefused)(request);
        HttpResponse response = syncServed(request);
        if (syncFault->load() == Missing) {
            response = HttpResponse();
            response.status = 404;
        }
        return response;
    };

    // Real sessions; the test has no login session for the patch builder's to follow.
    DownloadService::setSessionFactoryForTesting([](const QString& address, const DownloadServiceOptions& options) {
        DownloadServiceOptions own = options;
        own.requiresLoginSession = false;
        return static_cast<IDownloadSession*>(new DownloadSession(address, own));
    });
    struct Row {
        const char* name;
        SyncFault fault;
        bool rebuilds; // the changed files were rebuilt rather than fetched
    } rows[] = {
        {"rebuilt", NoFault, true},
        // The builder fails while it plans: the update goes on without it and fetches every file.
        {"builder fails before it is ready", Missing, false},
        // It fails once it is ready, fetching a span: the update pauses with the builder's error
        // and, initialised and resumed, still ends in the new tree.
        {"builder fails after it is ready", SpansRefused, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Version A installed from its package.
        QDir(unpack).removeRecursively();
        QDir(work).removeRecursively();
        QDir().mkpath(work);
        makePackage(versionA);
        servePackage();
        ASSERT_NO_FATAL_FAILURE(installToTheEnd(makeProtocol()));

        makePackage(versionB);
        servePackage();
        qint64 grownPacked = 0;
        for (const ZipInfoRecord& record : pythonInfoList(zip))
            if (record.name == "data/grown.bin")
                grownPacked = record.compressedSize;
        ASSERT_GT(grownPacked, 65536);
        ASSERT_GT(b3.size() - a3.size(), grownPacked);
        syncFault->store(row.fault);
        spansRefused = std::make_shared<HttpTestServer::Handler>(
            faultInside(syncZip, rebuiltFirst, rebuiltEnd, 1, [](HttpResponse& r) {
                r = HttpResponse();
                r.status = 403;
            }));
        server.route("GET", "/sync.zip", syncHandler);
        const qint64 before = server.totalBytesSent();
        OpenPackageProtocol* protocol = makeProtocol(true);
        protocol->SetDifferentialFlag(true, server.url("/sync.zip").toString());
        PackageTestOwner owner(protocol, true);
        DownloaderTest::LogRecorder logs;
        owner.install(url(), unpack);
        if (row.fault == SpansRefused) {
            // The protocol pauses, then reports the builder's error: with nothing in flight the
            // pause is done, and "Paused" recorded, before the error is.
            ASSERT_TRUE(owner.waitFor("Paused", 120000)) << owner.log().events().join(',').toStdString();
            EXPECT_TRUE(owner.waitFor("Error:", 60000)) << owner.log().events().join(',').toStdString();
            EXPECT_FALSE(owner.log().has("Finished"));
            // A new initialisation and a resume take the update up again.
            owner.log().clear();
            owner.initialize(url(), unpack);
            ASSERT_TRUE(owner.waitFor("Initialized", 60000)) << owner.log().events().join(',').toStdString();
            owner.resume();
            ASSERT_TRUE(owner.waitFor("Finished", 120000)) << owner.log().events().join(',').toStdString();
            owner.finalize();
        }
        ASSERT_TRUE(owner.waitFor("Finalized", 120000)) << owner.log().events().join(',').toStdString();
        EXPECT_FALSE(owner.log().has("Error:")) << owner.log().events().join(',').toStdString();
        EXPECT_EQ(differences(), QStringList());
        EXPECT_FALSE(QFileInfo::exists(unpack + "data/removed.bin"));
        const qint64 fetched = server.totalBytesSent() - before;
        if (row.fault == SpansRefused) {
            // What the resumed update does with the changed files is its own choice: rebuilt
            // or fetched whole, the tree above is the judge.
            destroyProtocol(protocol);
            continue;
        }
        EXPECT_EQ(logs.anyContains(QStringLiteral("Patch Builder Finished")), row.rebuilds);
        EXPECT_EQ(logs.anyContains(QStringLiteral("Patch Builder COMPLETED for File: data/one.bin")), row.rebuilds);
        EXPECT_FALSE(logs.anyContains(QStringLiteral("Patch Builder COMPLETED for File: data/grown.bin")));
        if (row.rebuilds) {
            // Fetched: the whole small, new and grown files, the directories and signatures, and
            // only the changed spans of the two patched files.
            EXPECT_LT(fetched, b1.size() + b2.size() + grownPacked) << fetched;
        } else {
            EXPECT_GE(fetched, b1.size() + b2.size()) << fetched;
        }
        destroyProtocol(protocol);
    }
}

} // namespace
