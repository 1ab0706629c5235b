// The package protocol's tidying after an update and after a cancel: the owner's delete
// patterns, files the content no longer holds, empty folders, and names from outside that would
// reach beyond the unpack folder.

#include "PackageJobFixture.h"

#include "services/downloader/CRCMap.h"

#include <QDirIterator>
#include <QSet>

using namespace Velmar::Downloader;
using namespace VelmarTest;
using namespace DownloaderTest;

namespace {

class PackageDeletesTest : public PackageJobTest {
protected:
    // Every file and folder below `root`, relative, sorted.
    static QStringList tree(const QString& root)
    {
        QStringList out;
        QList<QFileInfo> listed;
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            out << QDir(root).relativeFilePath(it.filePath()) + (it.fileInfo().isDir() ? "/" : "");
        }
        out.sort();
        return out;
    }
};

TEST_F(PackageDeletesTest, DeletePatternsOfTheThreeKindsAndNamesThatLeaveTheFolder)
{
    // The unpack folder's own name holds wildcard characters, which must be taken literally.
    unpack = dir.filePath("un[p]ack*") + "/";
    QDir().mkpath(unpack);
    initialise({zipMember("keep.txt", "text", 10)});
    const QString outside = dir.filePath("sentinel");
    writeFile(outside, "outside");
    writeFile(dir.filePath("other/x.dat"), "outside");
    for (const char* name : {"old/a.txt", "old/deep/b.txt", "cache/1.dat", "cache/2.DAT", "cache/keep.txt",
                             "cache/sub/3.dat", "gone.txt", "keep.txt"})
        writeFile(unpack + name, "x");

    protocol->setDeletes({"old\\", "gone.txt", "cache/*.dat", "missing.txt", "../sentinel", "../", "../other/*.dat",
                          "/abs", "C:\\x"});
    DownloaderTest::LogRecorder logs;
    EXPECT_TRUE(protocol->ProcessDeletes());
    EXPECT_EQ(tree(unpack), QStringList({"cache/", "cache/keep.txt", "cache/sub/", "cache/sub/3.dat", "keep.txt"}));
    EXPECT_EQ(readFile(outside), "outside");
    EXPECT_EQ(readFile(dir.filePath("other/x.dat")), "outside");
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Files Deleted:3 Folders Deleted:1")));

    protocol->setDeletes({});
    EXPECT_TRUE(protocol->ProcessDeletes());
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Processing Deletes - Nothing specified to delete.")));
}

TEST_F(PackageDeletesTest, ADeleteNeverFollowsALinkOutOfTheFolder)
{
    initialise({zipMember("keep.txt", "text", 10)});
    writeFile(dir.filePath("elsewhere/victim.txt"), "outside");
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"), unpack + "linked"));
    protocol->setDeletes({"linked/victim.txt", "linked/", "linked"});
    EXPECT_TRUE(protocol->ProcessDeletes());
    EXPECT_EQ(readFile(dir.filePath("elsewhere/victim.txt")), "outside");
}

TEST_F(PackageDeletesTest, UnusedFilesGoOnlyForThisContentAndNotWhenThePackageHoldsThem)
{
    initialise({zipMember("bin/Game.exe", "text", 10), zipMember("data/x.pak", "text", 10)});
    for (const char* name : {"bin/Game.exe", "data/x.pak", "old.dll", "theirs.dll"})
        writeFile(unpack + name, "x");
    CRCMap* map = protocol->crcMap();
    map->AddModify("BIN/GAME.EXE", 1, 1, protocol->crcMapKey()); // held by the package, other case
    map->AddModify("old.dll", 1, 1, protocol->crcMapKey());
    map->AddModify("theirs.dll", 1, 1, "someoneelse");
    map->AddModify("../sentinel", 1, 1, protocol->crcMapKey());
    writeFile(dir.filePath("sentinel"), "outside");
    protocol->RemoveUnusedFiles();
    EXPECT_TRUE(QFileInfo::exists(unpack + "bin/Game.exe"));
    EXPECT_FALSE(QFileInfo::exists(unpack + "old.dll"));
    EXPECT_TRUE(QFileInfo::exists(unpack + "theirs.dll"));
    EXPECT_EQ(readFile(dir.filePath("sentinel")), "outside");
    EXPECT_FALSE(map->Contains("old.dll"));
    EXPECT_TRUE(map->Contains("theirs.dll"));
}

TEST_F(PackageDeletesTest, EmptyFoldersGoBottomUpButNeverAboveTheUnpackFolder)
{
    initialise({zipMember("a/b/c/f.txt", "text", 10), zipMember("a/keep/g.txt", "text", 10)});
    QDir().mkpath(unpack + "a/b/c");
    writeFile(unpack + "a/keep/other.txt", "x");
    writeFile(dir.filePath("sibling.txt"), "x");
    PackageFile* package = protocol->package();
    protocol->DeleteEmptyFolders(*package);
    EXPECT_EQ(tree(unpack), QStringList({"a/", "a/keep/", "a/keep/other.txt"}));

    QFile::remove(unpack + "a/keep/other.txt");
    protocol->DeleteEmptyFolders(*package);
    EXPECT_FALSE(QFileInfo::exists(unpack));
    EXPECT_TRUE(QFileInfo::exists(dir.path())); // the folder above stays
}

TEST_F(PackageDeletesTest, CancelOfAFreshInstallRemovesWhatItWroteAndSafeFormsHoldForAnUpdate)
{
    initialise({zipMember("bin/Game.exe", "text", 10), zipMember("data/x.pak", "text", 10)});
    for (const char* name : {"bin/Game.exe_Pkg_STAGED", "data/x.pak", "data/x.pak_stream", "mine.txt"})
        writeFile(unpack + name, "x");
    // The manifest and the map were saved by initialisation.
    ASSERT_TRUE(QFileInfo::exists(protocol->GetPackageManifestFilename()));
    protocol->crcMap()->Save();
    ASSERT_TRUE(QFileInfo::exists(protocol->GetCRCMapFilename()));
    protocol->CleanupFreshInstallData();
    EXPECT_EQ(tree(unpack), QStringList({"mine.txt"}));
    EXPECT_FALSE(QFileInfo::exists(protocol->GetPackageManifestFilename()));
    EXPECT_FALSE(QFileInfo::exists(protocol->GetCRCMapFilename()));

    // Without a manifest nothing is removed.
    writeFile(unpack + "data/x.pak", "x");
    DownloaderTest::LogRecorder logs;
    protocol->CleanupFreshInstallData();
    EXPECT_TRUE(QFileInfo::exists(unpack + "data/x.pak"));
    EXPECT_TRUE(logs.anyContains(QStringLiteral("for installation file cleanup.")));
}

TEST_F(PackageDeletesTest, CancelOfAnUpdateLosesOnlyTheStagedData)
{
    initialise({zipMember("bin/Game.exe", "text", 10), zipMember("data/x.pak", "text", 10)},
               [](JobProtocol& p) { p.SetUpdateFlag(true, false); });
    for (const char* name : {"bin/Game.exe", "bin/Game.exe_Pkg_STAGED", "data/x.pak", "data/x.pak_Pkg_STAGED",
                             "data/x.pak_Pkg_STAGED_stream"})
        writeFile(unpack + name, "x");
    protocol->setRunning();
    protocol->CleanupUpdateRepairData();
    EXPECT_EQ(tree(unpack), QStringList({"bin/", "bin/Game.exe", "data/", "data/x.pak"}));
    EXPECT_TRUE(QFileInfo::exists(protocol->GetPackageManifestFilename()));
}

TEST_F(PackageDeletesTest, ATamperedManifestDeletesNothingOutsideTheFolder)
{
    initialise({zipMember("first.txt", "text", 10), zipMember("bin/Game.exe", "text", 10)});
    // Names in the saved manifest changed to reach out of the unpack folder.
    QByteArray bytes = readFile(protocol->GetPackageManifestFilename());
    const bool wide = bytes.startsWith("\xff\xfe");
    QString text = wide ? QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2)
                        : QString::fromUtf8(bytes);
    ASSERT_TRUE(text.contains("first.txt")) << text.toStdString();
    text.replace("first.txt", "..%2fsentinel").replace("bin%2fGame.exe", "..%2fGame.exe");
    bytes = wide ? QByteArray("\xff\xfe", 2) + QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2)
                 : text.toUtf8();
    writeFile(protocol->GetPackageManifestFilename(), bytes);
    for (const char* name : {"sentinel", "Game.exe", "Game.exe_Pkg_STAGED", "sentinel_stream"})
        writeFile(dir.filePath(name), "outside");

    protocol->CleanupFreshInstallData();
    writeFile(protocol->GetPackageManifestFilename(), bytes);
    protocol->SetUpdateFlag(true, false);
    protocol->setRunning();
    protocol->CleanupUpdateRepairData();
    for (const char* name : {"sentinel", "Game.exe", "Game.exe_Pkg_STAGED", "sentinel_stream"})
        EXPECT_EQ(readFile(dir.filePath(name)), "outside") << name;
    EXPECT_TRUE(QFileInfo::exists(dir.path()));
}

} // namespace
