// The package protocol around its patch builder: which installed files qualify for a rebuild, the
// owner's exclusions, files the builder rejects, and the staging of a built file.

#include "PackageJobFixture.h"

#include "services/downloader/CRCMap.h"

using namespace Velmar::Downloader;
using namespace VelmarTest;
using namespace DownloaderTest;

namespace {

// Stored members, so that their compressed sizes are exact.
const std::vector<ZipMember> kMembers = {zipMember("data/big.pak", "random", 70000, 0),
                                         zipMember("data/small.pak", "random", 60 * 1024, 0),
                                         zipMember("tools/t.dat", "random", 70000, 0),
                                         zipMember("Bin/Game.exe", "random", 70000, 0)};

class PackageDiffTest : public PackageJobTest {};

TEST_F(PackageDiffTest, OnlyLargeFilesWhoseSizeChangeStaysWithinTheirCompressedSizeArePatched)
{
    initialise(kMembers, [](JobProtocol& p) { p.SetUpdateFlag(true, false); });
    protocol->setDifferential(true);
    PackageFileEntry* big = protocol->entry("data/big.pak");
    PackageFileEntry* small = protocol->entry("data/small.pak");
    ASSERT_EQ(big->GetCompressedSize(), 70000);
    struct Case {
        PackageFileEntry* entry;
        qint64 existing;
        bool differential, dynamic, expected;
    } cases[] = {
        {big, 70000, true, false, true},     {big, 140000, true, false, true},   {big, 140001, true, false, false},
        {big, 0, true, false, true},         {small, 61440, true, false, false}, {big, 70000, true, true, false},
        {big, 70000, false, false, false},
    };
    for (const Case& c : cases) {
        protocol->setDifferential(c.differential);
        protocol->setDynamic(c.dynamic);
        EXPECT_EQ(protocol->ShouldDiffUpdateFile(c.entry, c.existing), c.expected)
            << c.entry->GetFileName().toStdString() << " " << c.existing << c.differential << c.dynamic;
    }
    protocol->setDynamic(false);
    protocol->setDifferential(true);
    big->SetDiffUpdateAllowed(false);
    EXPECT_FALSE(protocol->ShouldDiffUpdateFile(big, 70000));
}

TEST_F(PackageDiffTest, DiffExcludesOfTheThreeKinds)
{
    initialise(kMembers);
    DownloaderTest::LogRecorder logs;
    protocol->SetDiffExcludes({"data/*.PAK", "TOOLS\\", "/bin/game.exe", "Missing.txt"});
    for (const char* name : {"data/big.pak", "data/small.pak", "tools/t.dat", "Bin/Game.exe"})
        EXPECT_FALSE(protocol->entry(name)->IsDiffUpdateAllowed()) << name;
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Unable to diff-update exclude: missing.txt")));

    initialise(kMembers);
    protocol->SetDiffExcludes({"data/small.pak"});
    EXPECT_TRUE(protocol->entry("data/big.pak")->IsDiffUpdateAllowed());
    EXPECT_FALSE(protocol->entry("data/small.pak")->IsDiffUpdateAllowed());
}

TEST_F(PackageDiffTest, AFileIsOldOnlyWhenTheMapKnowsItAtItsSizeOnDisk)
{
    initialise(kMembers);
    PackageFileEntry* big = protocol->entry("data/big.pak");
    qint64 existing = -1;
    EXPECT_TRUE(protocol->IsFileNew(big, existing)); // not on disk
    EXPECT_EQ(existing, 0);
    writeFile(unpack + "data/big.pak", QByteArray(1234, 'x'));
    protocol->crcMap()->AddModify("data/big.pak", 7, 1234, protocol->crcMapKey());
    EXPECT_FALSE(protocol->IsFileNew(big, existing));
    EXPECT_EQ(existing, 1234);
    protocol->crcMap()->AddModify("data/big.pak", 7, 1235, protocol->crcMapKey());
    EXPECT_TRUE(protocol->IsFileNew(big, existing));
    EXPECT_EQ(existing, 0);
}

TEST_F(PackageDiffTest, ARejectedFileIsFetchedWholeAndCounted)
{
    initialise(kMembers, [](JobProtocol& p) { p.SetUpdateFlag(true, false); });
    protocol->setUpJob();
    PackageFileEntry* big = protocol->entry("data/big.pak");
    auto& meta = protocol->entries()[big];
    meta.patched = true;
    meta.diffFileId = 4;
    meta.uncompressedBytesDone = 10;
    ContentProtocolPackage::DiffPatchMetadata patch;
    patch.diffFileId = 4;
    patch.entry = big;
    protocol->patches().insert(4, patch);
    const qint64 before = protocol->uncompressedTotal();

    protocol->onPatchBuilderInitializeRejectFiles({{4, 0x60001}, {99, 0x60001}});
    EXPECT_TRUE(protocol->patches().isEmpty());
    EXPECT_FALSE(protocol->entries()[big].patched);
    EXPECT_EQ(protocol->entries()[big].diffFileId, -1);
    EXPECT_EQ(protocol->entries()[big].uncompressedBytesDone, 0);
    EXPECT_EQ(protocol->uncompressedTotal(), before + 70000);
    EXPECT_EQ(protocol->rejectedCount(), 1);
}

TEST_F(PackageDiffTest, ABuiltFileIsMovedIntoPlaceAtOnceOnlyInAMandatoryUpdate)
{
    for (const bool mandatory : {false, true}) {
        SCOPED_TRACE(mandatory);
        initialise(kMembers, [mandatory](JobProtocol& p) { p.SetUpdateFlag(true, mandatory); });
        protocol->setUpJob();
        PackageFileEntry* big = protocol->entry("data/big.pak");
        auto& meta = protocol->entries()[big];
        meta.patched = true;
        meta.diffFileId = 2;
        meta.uncompressedBytesDone = 0;
        ContentProtocolPackage::DiffPatchMetadata patch;
        patch.diffFileId = 2;
        patch.entry = big;
        patch.bytesTotal = 70000;
        protocol->patches().insert(2, patch);
        writeFile(unpack + "data/big.pak", "old");
        writeFile(unpack + "data/big.pak_Pkg_STAGED", QByteArray(70000, 'n'));

        protocol->onPatchBuilderFileComplete(2);
        EXPECT_TRUE(protocol->patches()[2].complete);
        EXPECT_EQ(protocol->patches()[2].bytesProcessed, 70000);
        EXPECT_EQ(protocol->entries()[big].uncompressedBytesDone, 70000);
        EXPECT_EQ(protocol->entries()[big].staged, !mandatory);
        EXPECT_EQ(readFile(unpack + "data/big.pak").size(), mandatory ? 70000 : 3);
        EXPECT_EQ(QFileInfo::exists(unpack + "data/big.pak_Pkg_STAGED"), !mandatory);
        EXPECT_FALSE(log->has("Error:"));
        protocol.reset();
        QDir(unpack).removeRecursively();
        QDir(work).removeRecursively();
        QDir().mkpath(work);
        QDir().mkpath(unpack);
    }
}

} // namespace
