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

#include "tests/helpers/HttpTestServer.h"
#include "tests/helpers/ZipMaker.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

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
        // a.pak fails: group 3 fails with its code.
        PackageFileEntry* pak = protocol->package()->GetEntry("a.pak", true);
        protocol->UpdatePriorityGroupChunkMap(pak, 0, 1500, kPriorityGroupEntryFailed, 77);
        EXPECT_EQ(groups[3].state, Content::kDynamicDownloadChunkStateFailed);
    });
    EXPECT_EQ(owner.log().count("DynamicChunkReadyToInstall:2"), 1);
    EXPECT_TRUE(owner.log().has("DynamicChunkUpdate:2,800,800,4"));
    EXPECT_TRUE(owner.log().has("DynamicChunkError:3,77"));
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

} // namespace
