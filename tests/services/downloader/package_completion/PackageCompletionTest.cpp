// The package protocol's completion: the staging rule, the move of staged files into place under
// locks, what a file held by another program does to it, and the re-issue limits of a member.

#include "PackageJobFixture.h"

#include "services/downloader/ContentDownloadError.h"

#include "oslayer/Files.h"

#include "tests/helpers/ChildProcess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

using namespace Velmar::Downloader;
using namespace VelmarTest;
using namespace DownloaderTest;

namespace {

std::u16string wide(const QString& text)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

const std::vector<ZipMember> kMembers = {zipMember("bin/Game.exe", "random", 5000), zipMember("bin/Tool.EXE", "text", 700),
                                         zipMember("data/x.pak", "text", 9000)};

class PackageCompletionTest : public PackageJobTest {
protected:
    void SetUp() override
    {
        PackageJobTest::SetUp();
        ContentProtocolPackage::setFileRetryDelayForTesting(1);
    }
    void TearDown() override
    {
        ContentProtocolPackage::setFileRetryDelayForTesting(0);
        PackageJobTest::TearDown();
    }

    // Writes every job file as the transfer would have: "new:<name>" under the name it records,
    // and "old:<name>" as the installed file when `installed`.
    void writeJobFiles(bool installed)
    {
        for (auto it = protocol->entries().begin(); it != protocol->entries().end(); ++it) {
            writeFile(unpack + it->name, "new:" + it.key()->GetFileName().toUtf8());
            if (installed && it->staged)
                writeFile(unpack + it.key()->GetFileName(), "old:" + it.key()->GetFileName().toUtf8());
        }
    }
};

TEST_F(PackageCompletionTest, StagingRuleIsCaseSensitiveForFreshInstallsAndCoversEverythingInAnUpdate)
{
    initialise(kMembers);
    struct Case {
        bool update, dynamic;
        const char* name;
        bool staged;
    } cases[] = {
        {false, false, "bin/Game.exe", true}, {false, false, "bin/Tool.EXE", false}, {false, false, "data/x.pak", false},
        {true, false, "data/x.pak", true},    {false, true, "data/x.pak", true},
    };
    for (const Case& c : cases) {
        protocol->SetUpdateFlag(c.update, false);
        protocol->setDynamic(c.dynamic);
        EXPECT_EQ(protocol->ShouldStageFile(QString::fromLatin1(c.name)), c.staged) << c.name;
    }
    EXPECT_EQ(ContentProtocolPackage::GetStagedFilename("a/b.exe"), QStringLiteral("a/b.exe_Pkg_STAGED"));
}

TEST_F(PackageCompletionTest, FinalizeOfAnUpdateReplacesEveryInstalledFileAndRecordsTheFinalNames)
{
    initialise(kMembers, [](JobProtocol& p) { p.SetUpdateFlag(true, false); });
    protocol->setUpJob();
    writeJobFiles(true);
    ASSERT_EQ(protocol->stagedFileCount(), 3);

    QString stagedPath;
    quint32 crc = 0;
    ASSERT_TRUE(protocol->IsStaged(QStringLiteral("DATA/X.PAK"), stagedPath, crc));
    EXPECT_EQ(stagedPath, unpack + "data/x.pak_Pkg_STAGED");
    EXPECT_EQ(crc, protocol->entry("data/x.pak")->GetFileCRC());

    // What the transfer recorded for the staged names goes once they are in place.
    protocol->crcMap()->AddModify("data/x.pak_Pkg_STAGED", 1, 2, protocol->crcMapKey());
    protocol->Finalize();
    ASSERT_TRUE(log->has("Finalized")) << log->events().join(',').toStdString();
    EXPECT_FALSE(log->has("Error:"));
    for (const ZipMember& m : kMembers) {
        const QString name = QString::fromStdString(m.name);
        EXPECT_EQ(readFile(unpack + name), "new:" + name.toUtf8());
        EXPECT_FALSE(QFileInfo::exists(unpack + name + "_Pkg_STAGED"));
    }
    // The map file is UTF-16 after its byte-order mark, one query-encoded record a line.
    const QByteArray bytes = readFile(work + "map.crc");
    const QString map = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    EXPECT_TRUE(map.contains("file=data%2fx.pak&")) << map.toStdString();
    EXPECT_FALSE(map.contains("_pkg_staged", Qt::CaseInsensitive)) << map.toStdString();
}

TEST_F(PackageCompletionTest, AFileHeldWithoutSharingKeepsTheGroupStagedAndFailsTheFinalize)
{
    initialise(kMembers, [](JobProtocol& p) { p.SetUpdateFlag(true, false); });
    protocol->setUpJob();
    writeJobFiles(true);
    // Another program holds the installed file for every one of the lock attempts.
    const QString held = unpack + "bin/Game.exe";
    oslayer::InjectFileInUse(wide(held), -1);
    DownloaderTest::LogRecorder logs;
    protocol->Finalize();
    oslayer::InjectFileInUse(wide(held), 0);

    EXPECT_TRUE(log->has(QStringLiteral("Error:%1:32").arg(ProtocolError::DestageFailed)))
        << log->events().join(',').toStdString();
    EXPECT_FALSE(log->has("Finalized"));
    EXPECT_FALSE(logs.anyContains(QStringLiteral("De-staging complete!")));
    EXPECT_EQ(logs.countStartingWith(QStringLiteral("Failed to lock file for delete")), 39);
    // Nothing was moved or deleted: the installed files are the old ones, the staged ones wait.
    EXPECT_EQ(readFile(held), "old:bin/Game.exe");
    EXPECT_EQ(readFile(unpack + "data/x.pak"), "old:data/x.pak");
    EXPECT_EQ(protocol->stagedFileCount(), 3);
    QString stagedPath;
    quint32 crc = 0;
    EXPECT_TRUE(protocol->IsStaged(QStringLiteral("bin/Game.exe"), stagedPath, crc));

    // Once the holder is gone, the next Finalize completes.
    protocol->Finalize();
    EXPECT_TRUE(log->has("Finalized"));
    EXPECT_EQ(readFile(held), "new:bin/Game.exe");
}

TEST_F(PackageCompletionTest, ARenameIntoAFolderTheUserMayNotWriteFailsTheFinalizeAndKeepsTheStagedFiles)
{
    // The job lives where the ordinary user that runs the Finalize may go.
    const QString shared = QString::fromStdString(makeSharedTempDir());
    work = shared + "/work/";
    unpack = shared + "/unpack/";
    QDir().mkpath(work);
    QDir().mkpath(unpack);
    initialise(kMembers, [](JobProtocol& p) { p.SetUpdateFlag(true, false); });
    protocol->setUpJob();
    // New files of the update: only their staged copies exist, so each one is a rename.
    writeJobFiles(false);
    ASSERT_EQ(runProgram({"chown", "-R", std::to_string(nobodyUid()) + ":" + std::to_string(nobodyGid()),
                          shared.toStdString()}),
              0);
    expectPassInChild(
        [&] {
            // The user's own folder, which it may no longer write.
            ASSERT_EQ(::chmod((unpack + "bin").toLocal8Bit().constData(), 0555), 0);
            DownloaderTest::LogRecorder logs;
            protocol->Finalize();
            EXPECT_TRUE(log->has(QStringLiteral("Error:%1:%2").arg(ProtocolError::DestageFailed).arg(5)))
                << log->events().join(',').toStdString();
            EXPECT_FALSE(log->has("Finalized"));
            EXPECT_FALSE(logs.anyContains(QStringLiteral("De-staging complete!")));
            // The staged files wait under their staged names, recorded as staged.
            QString stagedPath;
            quint32 crc = 0;
            EXPECT_TRUE(protocol->IsStaged(QStringLiteral("bin/Game.exe"), stagedPath, crc));
            EXPECT_EQ(readFile(unpack + protocol->entries()[protocol->entry("bin/Game.exe")].name), "new:bin/Game.exe");
            EXPECT_FALSE(QFileInfo::exists(unpack + "bin/Game.exe"));
            EXPECT_GE(protocol->stagedFileCount(), 2);
        },
        nobodyUid(), nobodyGid());
    runProgram({"rm", "-rf", shared.toStdString()});
}

TEST_F(PackageCompletionTest, FreshInstallScanDestagesOnlyTheExeAndFinishes)
{
    initialise(kMembers);
    protocol->setUpJob();
    writeJobFiles(false);
    protocol->setRunning();
    protocol->ScanForCompletion();
    ASSERT_TRUE(log->has("Finished")) << log->events().join(',').toStdString();
    EXPECT_EQ(readFile(unpack + "bin/Game.exe"), "new:bin/Game.exe");
    EXPECT_EQ(readFile(unpack + "bin/Tool.EXE"), "new:bin/Tool.EXE");
    EXPECT_FALSE(QFileInfo::exists(unpack + "bin/Game.exe_Pkg_STAGED"));
}

TEST_F(PackageCompletionTest, StagedFileGoneIsSkippedAndFinalizeBeforeInitialisationIsRefused)
{
    initialise(kMembers, [](JobProtocol& p) { p.SetUpdateFlag(true, false); });
    protocol->setUpJob();
    writeJobFiles(true);
    QFile::remove(unpack + "data/x.pak_Pkg_STAGED");
    int osError = 0;
    DownloaderTest::LogRecorder logs;
    EXPECT_TRUE(protocol->FinalizeDestageFilesForGroup(0, osError));
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Staged file did not exist, skipping replacement.")));
    EXPECT_EQ(readFile(unpack + "data/x.pak"), "old:data/x.pak");
    EXPECT_EQ(readFile(unpack + "bin/Game.exe"), "new:bin/Game.exe");
    EXPECT_FALSE(protocol->FinalizeDestageFilesForGroup(7, osError));

    protocol->ClearRunState(true);
    protocol->Finalize();
    EXPECT_TRUE(log->has(QStringLiteral("Error:%1:0").arg(ProtocolError::CommandInvalid)));
}

TEST_F(PackageCompletionTest, ReIssueLimitsCountBeforeTheyCompare)
{
    initialise(kMembers);
    protocol->setUpJob();
    PackageFileEntry* entry = protocol->entry("data/x.pak");
    struct Case {
        bool dynamic, clear;
        quint16 before;
        bool overLimit;
    } cases[] = {
        {false, false, 15, false}, {false, false, 16, true}, {true, false, 31, false}, {true, false, 32, true},
        {false, true, 0, false},   {false, true, 1, true},   {true, true, 1, false},   {true, true, 2, true},
    };
    for (const Case& c : cases) {
        protocol->setDynamic(c.dynamic);
        auto& meta = protocol->entries()[entry];
        meta.retryCount = c.clear ? 0 : c.before;
        meta.restartCount = c.clear ? c.before : 0;
        const qint32 result = protocol->TransferReIssueRequest(entry, DownloadError::DownloadWorkerCancelled, c.clear, false);
        // Below the limit the member would be requested again; there is no session to take it here.
        EXPECT_EQ(result, c.overLimit ? ProtocolError::RedownloadTooManyRetries : ProtocolError::DownloadSessionFailure)
            << c.dynamic << c.clear << c.before;
        EXPECT_EQ(protocol->entries()[entry].lastError, DownloadError::DownloadWorkerCancelled);
    }
}

} // namespace
