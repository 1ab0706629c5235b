// The package protocol's priority groups: groups defined from patterns, group 0, the members'
// states at job set-up, each group's evaluation and its signals, and the activation of the groups
// that are not required.

#include "DownloaderTestSupport.h"
#include "PackageProtocolTestSupport.h"
#include "PackageServerFixture.h"
#include "PackageTestOwner.h"

#include "services/debug/DebugService.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/source/io/UnpackService.h"
#include "services/downloader/source/protocols/ContentProtocols.h"
#include "services/downloader/source/protocols/PackageFileEntry.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include "tests/helpers/HttpTestServer.h"
#include "tests/helpers/ZipMaker.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

using namespace Velmar::Downloader;
using namespace VelmarTest;
using namespace DownloaderTest;

namespace {

class PackageGroupsTest : public PackageServerTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PackageServerTest::SetUp());
        ref = dir.filePath("ref").toStdString();
        ASSERT_TRUE(makeZipTree(zip, ref,
                                {zipMember("Data/"), zipMember("Data/a.pak", "text", 3000),
                                 zipMember("Data/x/y.pak", "random", 2000, 0), zipMember("Data/empty.pak"),
                                 zipMember("a.pak", "text", 1500), zipMember("b.txt", "text", 800)},
                                manifest));
        servePackage();
    }

    OpenPackageProtocol* makeProtocol(bool dynamic)
    {
        return PackageServerTest::makeProtocol(
            [dynamic](OpenPackageProtocol* protocol) { protocol->SetDynamicDownloadFlag(dynamic); });
    }

    std::string ref;
    ScopedRangeSessions sessions;
};

TEST_F(PackageGroupsTest, PatternsDefineGroupsAndGroupZeroIsRequiredAgainWhenRequestsAreIssued)
{
    OpenPackageProtocol* protocol = makeProtocol(false);
    LogRecorder logs;
    PackageTestOwner owner(protocol);
    owner.initialize(server.url("/Game.zip").toString(), unpack);
    ASSERT_TRUE(owner.waitFor("Initialized")) << owner.log().events().join(' ').toStdString();

    struct Case {
        int group;
        int requirement;
        QStringList patterns;
        QString defined; // the files of DynamicChunkDefined, sorted
    };
    const Case cases[] = {
        {0, 2, {"b.txt"}, "b.txt"}, // group 0 should be required: logged, but defined as asked
        {1, 3, {"data/"}, "Data/a.pak|Data/empty.pak|Data/x/y.pak"}, // a folder, whatever its case
        {2, 1, {"*.pak"}, "a.pak"}, // a wildcard does not cross a '/'
        {3, 1, {"Data\\A.PAK", "data/a.pak", "/Data/A.pak"}, "Data/a.pak"}, // one exact member, once
        {4, 4, {"/Missing/File.TXT"}, ""},
        {5, 2, {"?.txt", "Data/x/"}, "Data/x/y.pak|b.txt"},
    };
    onProtocolThread(protocol, [&] {
        for (const Case& c : cases)
            protocol->SetPriorityGroup(c.group, c.requirement, QStringLiteral("g%1").arg(c.group), c.patterns);
    });
    QStringList expected {"Initialized"};
    for (const Case& c : cases)
        expected << QStringLiteral("DynamicChunkDefined:%1,%2,g%1,[%3]").arg(c.group).arg(c.requirement).arg(c.defined);
    EXPECT_EQ(owner.log().events(), expected);
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Group 0 is not set to 'Required'.")));
    EXPECT_TRUE(logs.anyContains(QStringLiteral("No matching package entry for: missing/file.txt in Priority Group: 4")));
    onProtocolThread(protocol, [&] {
        auto& groups = protocol->priorityGroups();
        EXPECT_EQ(groups[0].requirement, 2);
        EXPECT_EQ(groups[3].members.size(), 1);
        // A group that matched nothing is queued at once; the others wait for their requests.
        EXPECT_EQ(groups[4].state, Content::kDynamicDownloadChunkStateQueued);
        EXPECT_EQ(groups[1].state, Content::kDynamicDownloadChunkStateDefined);
    });

    owner.getContentLength();
    ASSERT_TRUE(owner.waitFor("ContentLength:"));
    owner.start();
    ASSERT_TRUE(owner.waitFor("Started")) << owner.log().events().join(' ').toStdString();
    onProtocolThread(protocol, [&] {
        auto& groups = protocol->priorityGroups();
        EXPECT_EQ(groups[0].requirement, Content::kDynamicDownloadChunkRequirementRequired);
        // Without a dynamic download every request goes into group 0.
        EXPECT_EQ(groups[0].members.size(), 4);
        EXPECT_EQ(groups[0].state, Content::kDynamicDownloadChunkStateQueued);
    });
    EXPECT_FALSE(owner.log().has("DynamicChunkUpdate"));
    destroyProtocol(protocol);
}

TEST_F(PackageGroupsTest, GroupStatesFollowTheirMembersFromJobSetUpToReadyOrFailed)
{
    // The required group's files are on disk already; the others are to come.
    ASSERT_EQ(runProgram({"cp", "-a", ref + "/.", unpack.toStdString()}), 0);
    ASSERT_TRUE(QFile::remove(unpack + "a.pak"));
    ASSERT_TRUE(QFile::remove(unpack + "b.txt"));

    OpenPackageProtocol* protocol = makeProtocol(true);
    protocol->setSteppedDownload(false);
    LogRecorder logs;
    PackageTestOwner owner(protocol);
    owner.initialize(server.url("/Game.zip").toString(), unpack);
    ASSERT_TRUE(owner.waitFor("Initialized")) << owner.log().events().join(' ').toStdString();
    onProtocolThread(protocol, [&] {
        protocol->SetPriorityGroup(0, 3, "base", {"Data/"});
        protocol->SetPriorityGroup(2, 1, "text", {"*.txt"});
        protocol->SetPriorityGroup(3, 2, "extra", {"a.pak", "b.txt"});
    });
    owner.getContentLength();
    ASSERT_TRUE(owner.waitFor("ContentLength:"));
    owner.start();
    ASSERT_TRUE(owner.waitFor("Started")) << owner.log().events().join(' ').toStdString();

    // Set-up: the required group was complete already (its empty member included) and is
    // reported installed; its members make the required portion.
    EXPECT_EQ(owner.log().count("DynamicChunkInstalled:0"), 1);
    qint64 required = 0;
    for (const ZipInfoRecord& record : pythonInfoList(zip))
        required += record.name.startsWith("Data/") && record.uncompressedSize > 0 ? record.compressedSize : 0;
    EXPECT_TRUE(owner.log().has(QStringLiteral("DynamicRequiredPortionSizeComputed:%1").arg(required)));
    EXPECT_FALSE(owner.log().has("DynamicChunkInstalled:2"));
    onProtocolThread(protocol, [&] {
        auto& groups = protocol->priorityGroups();
        EXPECT_EQ(groups[0].state, Content::kDynamicDownloadChunkStateInstalled);
        // b.txt is in two groups and has one request; both groups hold it pending.
        PackageFileEntry* text = protocol->package()->GetEntry("b.txt", true);
        EXPECT_EQ(protocol->GetEntryPriorityGroups(text), (QSet<int> {2, 3}));
        EXPECT_EQ(groups[2].members[text].status, kPriorityGroupEntryPending);
        EXPECT_EQ(groups[3].members[text].status, kPriorityGroupEntryPending);
        EXPECT_EQ(groups[2].state, Content::kDynamicDownloadChunkStateQueued);
        EXPECT_FALSE(groups[2].enabled);
        EXPECT_FALSE(groups[3].enabled);

        // b.txt's data all processed: group 2 is ready once, however often it is evaluated.
        protocol->UpdatePriorityGroupChunkMap(text, 400, 800, kPriorityGroupEntryInProgress, 0);
        protocol->UpdatePriorityGroupAggregateStats();
        EXPECT_EQ(groups[2].state, Content::kDynamicDownloadChunkStateDownloading);
        protocol->UpdatePriorityGroupChunkMap(text, 800, 800, kPriorityGroupEntryProcessed, 0);
        protocol->UpdatePriorityGroupAggregateStats();
        protocol->UpdatePriorityGroupAggregateStats();
        EXPECT_EQ(groups[2].state, Content::kDynamicDownloadChunkStateReadyToInstall);
        // a.pak in progress and then idle while the transfer goes on elsewhere: 20 passes with
        // activity after its last change, it is pending again and group 3 re-queued. A pass
        // without any activity does not count.
        PackageFileEntry* pak = protocol->package()->GetEntry("a.pak", true);
        PackageFileEntry* elsewhere = protocol->package()->GetEntry("Data/a.pak", true);
        ASSERT_NE(elsewhere, nullptr);
        protocol->UpdatePriorityGroupChunkMap(pak, 100, 1500, kPriorityGroupEntryInProgress, 0);
        protocol->UpdatePriorityGroupAggregateStats();
        const auto passWithActivity = [&] {
            protocol->UpdatePriorityGroupChunkMap(elsewhere, 3000, 3000, kPriorityGroupEntryComplete, 0);
            protocol->UpdatePriorityGroupAggregateStats();
        };
        for (int pass = 2; pass < 20; ++pass)
            passWithActivity();
        protocol->UpdatePriorityGroupAggregateStats();
        EXPECT_EQ(groups[3].state, Content::kDynamicDownloadChunkStateDownloading);
        EXPECT_EQ(groups[3].members[pak].status, kPriorityGroupEntryInProgress);
        passWithActivity();
        EXPECT_EQ(groups[3].state, Content::kDynamicDownloadChunkStateQueued);
        EXPECT_EQ(groups[3].members[pak].status, kPriorityGroupEntryPending);
        EXPECT_EQ(groups[3].countdown, -1);
        EXPECT_EQ(groups[0].state, Content::kDynamicDownloadChunkStateInstalled);
        // a.pak fails: group 3 fails with its code.
        protocol->UpdatePriorityGroupChunkMap(pak, 0, 1500, kPriorityGroupEntryFailed, 77);
        EXPECT_EQ(groups[3].state, Content::kDynamicDownloadChunkStateFailed);
    });
    EXPECT_EQ(owner.log().count("DynamicChunkReadyToInstall:2"), 1);
    EXPECT_TRUE(owner.log().has("DynamicChunkUpdate:2,800,800,4"));
    EXPECT_TRUE(owner.log().has("DynamicChunkError:3,77"));
    EXPECT_TRUE(owner.log().has("DynamicChunkUpdate:3,900,2300,2"));
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Priority Group #3 re-queued due to inactivity.")));
    EXPECT_TRUE(owner.log().has("DynamicChunkUpdate:3,800,2300,7"));

    // Stepped download: the activation runs but enables nothing.
    onProtocolThread(protocol, [&] { protocol->setSteppedDownload(true); });
    protocol->ActivateNonRequiredDynamicChunks();
    onProtocolThread(protocol, [&] {
        EXPECT_TRUE(protocol->nonRequiredGroupsActivated());
        EXPECT_FALSE(protocol->priorityGroups()[2].enabled);
        protocol->setSteppedDownload(false);
        protocol->CheckNonRequiredGroupsEnabled();
        EXPECT_TRUE(protocol->priorityGroups()[2].enabled);
        EXPECT_TRUE(protocol->priorityGroups()[3].enabled);
    });
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Stepped download enabled, will not enable non-required groups")));

    // Groups made while the transfer runs: a member in flight is submitted again into the new
    // group; a member found complete at set-up has left the job, so its group has nothing left to
    // fetch and is installed at once.
    protocol->CreateRuntimeDynamicChunk(9, "now", {"a.pak"});
    protocol->CreateRuntimeDynamicChunk(10, "done", {"Data/a.pak"});
    onProtocolThread(protocol, [] {});
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Priority Group #9 - Total entries: 1 - Submitting: 1")));
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Priority Group #10 - Total entries: 0 - Submitting: 0")));
    EXPECT_TRUE(owner.log().has("DynamicChunkDefined:9,5,now,[a.pak]"));
    EXPECT_EQ(owner.log().count("DynamicChunkInstalled:10"), 1);
    onProtocolThread(protocol, [&] {
        EXPECT_EQ(protocol->priorityGroups()[9].state, Content::kDynamicDownloadChunkStateQueued);
        EXPECT_EQ(protocol->priorityGroups()[10].state, Content::kDynamicDownloadChunkStateInstalled);
    });
    destroyProtocol(protocol);
}

// Groups over the real download session and the local range server: one worker and small
// chunks, so that the order in which members are served is the queue's order.
class PackageGroupsDownloadTest : public PackageServerTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PackageServerTest::SetUp());
        Velmar::Downloader::DownloadService::release();
        for (const auto& setting : settings())
            Velmar::Services::writeSetting(*setting.first, setting.second);
        Velmar::Downloader::DownloadService::init();
    }
    void TearDown() override
    {
        for (const auto& setting : settings())
            Velmar::Services::writeSetting(*setting.first, 0);
        PackageServerTest::TearDown();
    }
    static std::vector<std::pair<const Velmar::Services::Setting*, int>> settings()
    {
        return {{&Velmar::Services::SETTING_MaxWorkersPerHttpSession, 1},
                {&Velmar::Services::SETTING_MinRequestSize, 16384},
                {&Velmar::Services::SETTING_MaxRequestSize, 16384},
                {&Velmar::Services::SETTING_IdealHttpRequestSize, 16384},
                {&Velmar::Services::SETTING_EnableSteppedDownload, 1}};
    }

    // The number of the first range request that starts within [first, end) of the package; 0 when none.
    int firstRequestWithin(qint64 first, qint64 end) const
    {
        for (const HttpRequest& request : server.requests()) {
            const QByteArray range = request.header("Range");
            if (!range.startsWith("bytes="))
                continue;
            const qint64 start = range.mid(6, range.indexOf('-') - 6).toLongLong();
            if (start >= first && start < end)
                return request.number;
        }
        return 0;
    }

    QStringList differences() const
    {
        QStringList out;
        for (const TreeRecord& record : manifest) {
            QFile file(unpack + record.name);
            if (!file.open(QIODevice::ReadOnly))
                out << "missing " + record.name;
            else if (QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex() != record.sha256)
                out << "differs " + record.name;
        }
        return out;
    }
};

TEST_F(PackageGroupsDownloadTest, ARealRunServesGroupsByTheirQueueAndReportsEachStateOnce)
{
    const std::string ref = dir.filePath("ref").toStdString();
    ASSERT_TRUE(makeZipTree(zip, ref,
                            {zipMember("Data/base1.bin", "random", 40000, 0), zipMember("Data/base2.bin", "random", 40000, 0),
                             zipMember("bin/Game.exe", "random", 20000, 0), zipMember("text/t1.txt", "text", 30000),
                             zipMember("extra/e1.bin", "random", 40000, 0), zipMember("extra/e2.bin", "random", 40000, 0),
                             zipMember("done/d1.txt", "text", 5000)},
                            manifest));
    // The "done" group is on disk already.
    QDir().mkpath(unpack + "done");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(ref) + "/done/d1.txt", unpack + "done/d1.txt"));
    std::map<QString, ZipInfoRecord> at;
    for (const ZipInfoRecord& record : pythonInfoList(zip))
        at[record.name] = record;
    const auto span = [&at](const char* name) {
        const ZipInfoRecord& r = at[QString::fromUtf8(name)];
        return std::make_pair(r.headerOffset, r.headerOffset + 30 + qint64(qstrlen(name)) + r.compressedSize);
    };

    // base2's first answer carries a wrong byte, so that it is fetched again; the first range of
    // base1's data (the first member, requested from its data) waits until the test lets it go.
    auto latch = std::make_shared<ResponseLatch>();
    auto holding = std::make_shared<std::atomic<bool>>(false);
    auto held = std::make_shared<std::atomic<bool>>(false);
    auto corrupt = corruptingRangeHandler(BodySource::file(QString::fromStdString(zip)),
                                          {span("Data/base2.bin").second - 1000}, 1);
    const QByteArray firstData = "bytes=" + QByteArray::number(span("Data/base1.bin").first + 30 + 14) + "-";
    servePackage([=](const HttpRequest& request) {
        HttpResponse response = corrupt(request);
        if (holding->load() && request.header("Range").startsWith(firstData) && !held->exchange(true))
            response.latch = latch;
        return response;
    });

    OpenPackageProtocol* protocol = makeProtocol([](OpenPackageProtocol* p) { p->SetDynamicDownloadFlag(true); });
    LogRecorder logs;
    PackageTestOwner owner(protocol);
    owner.initialize(url(), unpack);
    ASSERT_TRUE(owner.waitFor("Initialized")) << owner.log().events().join(' ').toStdString();
    onProtocolThread(protocol, [&] {
        protocol->SetPriorityGroup(0, 3, "base", {"Data/", "bin/"});
        protocol->SetPriorityGroup(2, 2, "text", {"text/", "Data/base2.bin"});
        protocol->SetPriorityGroup(3, 1, "extra", {"extra/"});
        protocol->SetPriorityGroup(4, 1, "done", {"done/"});
    });
    owner.getContentLength();
    ASSERT_TRUE(owner.waitFor("ContentLength:"));
    holding->store(true);
    owner.start();
    ASSERT_TRUE(owner.waitFor("Started")) << owner.log().events().join(' ').toStdString();
    for (int step = 0; step < 30000 && !held->load(); ++step)
        owner.waitFor("Finished", 1);
    ASSERT_TRUE(held->load());

    // A group made now, of a member of a disabled group, goes before the required ones still queued.
    protocol->CreateRuntimeDynamicChunk(9, "now", {"extra/e2.bin"});
    onProtocolThread(protocol, [] {});
    latch->release();
    ASSERT_TRUE(owner.waitFor("DynamicChunkReadyToInstall:0", 60000)) << owner.log().events().join(' ').toStdString();
    const int runtime = firstRequestWithin(span("extra/e2.bin").first, span("extra/e2.bin").second);
    EXPECT_GT(runtime, 0);
    EXPECT_LT(runtime, firstRequestWithin(span("Data/base2.bin").first, span("Data/base2.bin").second));
    EXPECT_LT(runtime, firstRequestWithin(span("bin/Game.exe").first, span("bin/Game.exe").second));

    // The required group's staged program goes into place on request, while the run goes on; the
    // group is installed then, and not again when the run ends.
    EXPECT_TRUE(QFileInfo::exists(unpack + "bin/Game.exe_Pkg_STAGED"));
    protocol->InstallDynamicChunk(0);
    onProtocolThread(protocol, [] {});
    EXPECT_TRUE(QFileInfo::exists(unpack + "bin/Game.exe"));
    EXPECT_FALSE(QFileInfo::exists(unpack + "bin/Game.exe_Pkg_STAGED"));
    EXPECT_TRUE(owner.log().has("DynamicChunkInstalled:0"));
    EXPECT_FALSE(owner.log().has("Finished"));

    // base2 was fetched again through the re-issue, which enabled every group of the member: the
    // text group comes although the run is stepped and nothing was activated.
    ASSERT_TRUE(owner.waitFor("DynamicChunkReadyToInstall:2", 60000)) << owner.log().events().join(' ').toStdString();
    // Activation in a stepped run enables nothing: e1 is never asked for.
    protocol->ActivateNonRequiredDynamicChunks();
    onProtocolThread(protocol, [] {});
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Stepped download enabled, will not enable non-required groups")));
    EXPECT_FALSE(owner.log().has("Finished"));
    EXPECT_EQ(firstRequestWithin(span("extra/e1.bin").first, span("extra/e1.bin").second), 0);

    // The last member only through a group of its own; then the run ends.
    protocol->CreateRuntimeDynamicChunk(10, "rest", {"extra/e1.bin"});
    ASSERT_TRUE(owner.waitFor("Finished", 60000)) << owner.log().events().join(' ').toStdString();
    EXPECT_EQ(differences(), QStringList());
    // Each group ready once and installed once; the group complete at set-up was never ready.
    for (const char* once : {"DynamicChunkReadyToInstall:0", "DynamicChunkReadyToInstall:2", "DynamicChunkReadyToInstall:3",
                             "DynamicChunkReadyToInstall:9", "DynamicChunkReadyToInstall:10", "DynamicChunkInstalled:0",
                             "DynamicChunkInstalled:2", "DynamicChunkInstalled:4", "DynamicChunkInstalled:9",
                             "DynamicChunkInstalled:10"})
        EXPECT_EQ(owner.log().count(once), 1) << once;
    EXPECT_FALSE(owner.log().has("DynamicChunkReadyToInstall:4"));
    EXPECT_TRUE(owner.log().has("DynamicChunkUpdate:0,"));
    EXPECT_FALSE(owner.log().has("Error:")) << owner.log().events().join(' ').toStdString();
    destroyProtocol(protocol);
}

} // namespace
