// The staged data of the SelfUpdate folder: its manifest, its verification against the CRC map,
// its recording after an unpack, its removal and the listing of its files for the copy.

#include "StagedTestSupport.h"

#include "ThinSetup/util/PlatformHelpers.h"

#include "tests/thinsetup/support/ThinSetupTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <functional>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using StagedTest::exists;
using StagedTest::kTarget;
using StagedTest::Machine;
using StagedTest::readFile;
using StagedTest::writeFile;
using Velmar::ThinSetup::ThinSetupError;

namespace {

const std::map<QString, QByteArray> kPackage = {
    {QStringLiteral("data/sub/file.dat"), QByteArray(3000, 'd')},
    {QStringLiteral("readme.txt"), QByteArray("hello")},
    {QStringLiteral("empty.bin"), QByteArray()},
};

// A staged client of the target version, recorded as an unpack records it.
void stageValidClient(Machine& machine)
{
    machine.writeStaged(kPackage);
    machine.stageProgram(TARGET_VERSION_PROGRAM, QStringLiteral("Velmar.exe"));
    machine.stageProgram(TARGET_VERSION_PROGRAM, QStringLiteral("VelmarThinSetupInternal.exe"));
    machine.stageProgram(TARGET_VERSION_PROGRAM, QStringLiteral("VelmarClient.dll"));
    machine.record(kTarget);
}

QString firstContext(const ThinSetupError& error)
{
    return error.contexts.isEmpty() ? QString() : error.contexts.first()->message;
}

} // namespace

TEST(StagedData, ManifestDecidesWhetherStagedDataIsLookedAt)
{
    struct Case {
        const char* name;
        QByteArray manifest; // empty: written by the recording of the target version
        bool found;
        bool manifestStays;
    };
    const Case cases[] = {
        {"recorded target version", {}, true, true},
        {"another version", R"({"stagedUpdate": {"version": "10.5.86.45039"}})", false, true},
        {"not JSON", "{stagedUpdate:", false, false},
        {"no version member", R"({"stagedUpdate": {}})", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        stageValidClient(machine);
        if (!c.manifest.isEmpty())
            writeFile(machine.manifest(), c.manifest);
        machine.restart({"/Handoff"});
        EXPECT_EQ(machine.controller().lookForStagedData(), c.found);
        EXPECT_EQ(exists(machine.manifest()), c.manifestStays);
    }
    // The recorded manifest is indented JSON naming the version alone.
    Machine machine;
    stageValidClient(machine);
    EXPECT_EQ(readFile(machine.manifest()), QByteArray("{\n    \"stagedUpdate\": {\n        \"version\": \"10.5.86.45038\"\n    }\n}\n"));
    int code = 0;
    VelmarTest::runShell("python3 -m json.tool '" + machine.manifest().toStdString() + "' >/dev/null", &code);
    EXPECT_EQ(code, 0);
}

// Anything but a regular file at the manifest's name is removed as it stands and never read
// through: a link's target and a pipe's writer see nothing.
TEST(StagedData, ManifestThatIsNotAFileIsRemovedUnread)
{
    Machine machine;
    stageValidClient(machine);
    const QString outside = QString::fromStdString(machine.root.at("outside.json"));
    writeFile(outside, R"({"stagedUpdate": {"version": "10.5.86.45038"}})");
    QFile::remove(machine.manifest());
    ASSERT_TRUE(QFile::link(outside, machine.manifest()));
    machine.restart({"/Handoff"});
    EXPECT_FALSE(machine.controller().lookForStagedData());
    EXPECT_FALSE(exists(machine.manifest()));
    EXPECT_TRUE(exists(outside));

    ASSERT_EQ(::mkfifo(QFile::encodeName(machine.manifest()).constData(), 0666), 0);
    EXPECT_FALSE(machine.controller().lookForStagedData());
    EXPECT_FALSE(exists(machine.manifest()));
}

TEST(StagedData, VerificationComparesSizesAndCriticalVersions)
{
    struct Case {
        const char* name;
        std::function<void(Machine&)> change;
        int type;
        QString message;
    };
    const Case cases[] = {
        {"unchanged", [](Machine&) {}, ThinSetupError::kNoError, {}},
        {"one byte short",
         [](Machine& m) { writeFile(m.staged() + "/data/sub/file.dat", QByteArray(2999, 'd')); },
         ThinSetupError::kUpdateDataError,
         "Staged update file had the wrong size during update data verification: data/sub/file.dat Size: 2999 "
         "Expected: 3000"},
        {"a listed file missing", [](Machine& m) { QFile::remove(m.staged() + "/readme.txt"); },
         ThinSetupError::kCriticalFileNotFound, "File missing during staged data verification: readme.txt"},
        {"a critical file of another version",
         [](Machine& m) {
             m.stageProgram(OTHER_VERSION_PROGRAM, "VelmarClient.dll");
             m.record(kTarget);
         },
         ThinSetupError::kUpdateDataError,
         "Staged update file does not match target version: " + QString() + "%1/VelmarClient.dll Version: "
             "10.5.85.44831 Target Version: 10.5.86.45038"},
        {"no client executable", [](Machine& m) {
             QFile::remove(m.staged() + "/Velmar.exe");
             m.record(kTarget);
         },
         ThinSetupError::kNoError, {}},
        {"names on disk in other letter case",
         [](Machine& m) {
             QDir(m.staged()).rename("data", "Data");
             QDir(m.staged() + "/Data/sub").rename("file.dat", "File.DAT");
         },
         ThinSetupError::kNoError, {}},
        {"two names on disk that differ from the listed one in letter case: the first in byte order is the file",
         [](Machine& m) {
             QDir(m.staged() + "/data/sub").rename("file.dat", "File.dat");
             writeFile(m.staged() + "/data/sub/FILE.dat", QByteArray(10, 'd'));
         },
         ThinSetupError::kUpdateDataError,
         "Staged update file had the wrong size during update data verification: data/sub/file.dat Size: 10 "
         "Expected: 3000"},
        {"a listed file replaced by a link",
         [](Machine& m) {
             const QString outside = QString::fromStdString(m.root.at("readme.txt"));
             writeFile(outside, "hello");
             QFile::remove(m.staged() + "/readme.txt");
             QFile::link(outside, m.staged() + "/readme.txt");
         },
         ThinSetupError::kCriticalFileNotFound, "File missing during staged data verification: readme.txt"},
        {"no CRC map", [](Machine& m) { QFile::remove(m.selfUpdate() + "/map.crc"); },
         ThinSetupError::kCriticalFileNotFound, "No crc map found for staged data verification."},
        {"a CRC map that does not load", [](Machine& m) { writeFile(m.selfUpdate() + "/map.crc", "garbage"); },
         ThinSetupError::kFileReadError, "Staged data crc map could not be loaded."},
        {"a pipe at the CRC map's name",
         [](Machine& m) {
             QFile::remove(m.selfUpdate() + "/map.crc");
             ::mkfifo(QFile::encodeName(m.selfUpdate() + "/map.crc").constData(), 0666);
         },
         ThinSetupError::kFileReadError, "Staged data crc map could not be loaded."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        stageValidClient(machine);
        c.change(machine);
        const ThinSetupError error = machine.controller().verifyStagedData(kTarget);
        EXPECT_EQ(error.type, c.type);
        EXPECT_EQ(error.code, 0);
        EXPECT_EQ(firstContext(error), c.message.contains("%1") ? c.message.arg(machine.staged()) : c.message);
    }
}

// Files the map does not list go at every verification, even one that then fails; the runtime
// libraries and the log file that may sit beside the client stay.
TEST(StagedData, VerificationRemovesStrayFilesOnly)
{
    Machine machine;
    stageValidClient(machine);
    machine.writeStaged({{"stray.txt", "x"}, {"data/stray.bin", "y"}, {"debug.log", "log"}, {"msvcp140.dll", "rt"},
                         {"api-ms-win-core-file-l1-1-0.dll", "rt"}});
    writeFile(machine.staged() + "/readme.txt", "hell");
    EXPECT_EQ(machine.controller().verifyStagedData(kTarget).type, ThinSetupError::kUpdateDataError);
    EXPECT_FALSE(exists(machine.staged() + "/stray.txt"));
    EXPECT_FALSE(exists(machine.staged() + "/data/stray.bin"));
    for (const char* kept : {"debug.log", "msvcp140.dll", "api-ms-win-core-file-l1-1-0.dll", "readme.txt"})
        EXPECT_TRUE(exists(machine.staged() + "/" + kept)) << kept;
}

// The Staged folder replaced by a link to a folder elsewhere: verification, recording and removal
// each remove the link and never touch what it points at.
TEST(StagedData, StagedLinkToAnotherFolderIsRemovedAsALink)
{
    const std::vector<std::pair<const char*, std::function<void(Machine&)>>> operations = {
        {"verification", [](Machine& m) {
             EXPECT_EQ(m.controller().verifyStagedData(kTarget).type, ThinSetupError::kCriticalFileNotFound);
         }},
        {"recording", [](Machine& m) { EXPECT_TRUE(m.controller().updateStagedDataCrcMap({}).isNoError()); }},
        {"removal", [](Machine& m) { EXPECT_TRUE(m.controller().updateUnpackStart().isNoError()); }},
    };
    for (const auto& operation : operations) {
        SCOPED_TRACE(operation.first);
        Machine machine;
        stageValidClient(machine);
        const QString outside = QString::fromStdString(machine.root.at("outside"));
        ASSERT_TRUE(QDir().rename(machine.staged(), outside));
        writeFile(outside + "/sentinel.txt", "keep");
        ASSERT_TRUE(QFile::link(outside, machine.staged()));
        operation.second(machine);
        EXPECT_FALSE(exists(machine.staged()));
        EXPECT_EQ(readFile(outside + "/sentinel.txt"), "keep");
        EXPECT_EQ(readFile(outside + "/readme.txt"), "hello");
    }
}

// Recording after an unpack: the map lists exactly the unpacked files and files left from before
// leave the folder and the map.
TEST(StagedData, RecordingListsTheUnpackedFilesAndRemovesTheRest)
{
    Machine machine;
    stageValidClient(machine);
    machine.writeStaged({{"old.txt", "left over"}});
    machine.record(kTarget, {"old.txt"});
    EXPECT_FALSE(exists(machine.staged() + "/old.txt"));
    EXPECT_TRUE(machine.controller().verifyStagedData(kTarget).isNoError());
    QStringList folders, files;
    QMap<QString, QString> links;
    ASSERT_TRUE(machine.controller().findUpdateFiles(machine.staged(), folders, files, links).isNoError());
    files.sort();
    EXPECT_EQ(files, QStringList({"Velmar.exe", "VelmarClient.dll", "VelmarThinSetupInternal.exe", "data/sub/file.dat",
                                  "empty.bin", "readme.txt"}));
}

TEST(StagedData, UnpackStartClearsManifestMapAndFolder)
{
    Machine machine;
    stageValidClient(machine);
    EXPECT_TRUE(machine.controller().updateUnpackStart().isNoError());
    for (const QString& path : {machine.manifest(), machine.selfUpdate() + "/map.crc", machine.staged()})
        EXPECT_FALSE(exists(path)) << path.toStdString();
    // Nothing there: nothing to do.
    EXPECT_TRUE(machine.controller().updateUnpackStart().isNoError());
}

TEST(StagedData, ListingForTheCopy)
{
    Machine machine;
    stageValidClient(machine);
    machine.writeStaged({{"debug.log", "log"}, {"msvcp140.dll", "rt"}, {"data/debug.log", "log"}});
    const QString outside = QString::fromStdString(machine.root.at("elsewhere"));
    QDir().mkpath(outside);
    ASSERT_TRUE(QFile::link("sub/file.dat", machine.staged() + "/data/alias.dat"));
    ASSERT_TRUE(QFile::link(outside, machine.staged() + "/linked"));
    writeFile(outside + "/hidden.txt", "not listed");

    QStringList folders, files;
    QMap<QString, QString> links;
    ASSERT_TRUE(machine.controller().findUpdateFiles(machine.staged(), folders, files, links).isNoError());
    folders.sort();
    files.sort();
    EXPECT_EQ(folders, QStringList({"data", "data/sub"}));
    EXPECT_EQ(files, QStringList({"Velmar.exe", "VelmarClient.dll", "VelmarThinSetupInternal.exe", "data/sub/file.dat",
                                  "empty.bin", "readme.txt"}));
    EXPECT_EQ(links.value("data/alias.dat"), "sub/file.dat");
    EXPECT_EQ(links.value("linked"), "../../../../../elsewhere");
    EXPECT_EQ(links.size(), 2);
    qint64 expected = 3000 + 5;
    for (const char* program : {"Velmar.exe", "VelmarClient.dll", "VelmarThinSetupInternal.exe"})
        expected += QFileInfo(machine.staged() + "/" + program).size();
    EXPECT_EQ(machine.controller().updateSize, expected);

    // Without the client executable the staged data still verifies, but there is nothing to install.
    QFile::remove(machine.staged() + "/Velmar.exe");
    machine.record(kTarget);
    EXPECT_TRUE(machine.controller().verifyStagedData(kTarget).isNoError());
    const ThinSetupError error = machine.controller().findUpdateFiles(machine.staged(), folders, files, links);
    EXPECT_EQ(error.type, ThinSetupError::kUpdateDataError);
    EXPECT_EQ(firstContext(error), "One or more required update files was not found.");
}

// The total size of the files to copy is kept in 64 bits: a 5 GiB file counts in full.
TEST(StagedData, UpdateSizeCountsFilesOverFourGigabytes)
{
    Machine machine;
    stageValidClient(machine);
    const qint64 big = 5LL << 30;
    const QString path = machine.staged() + "/big.pak";
    writeFile(path, {});
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), big), 0);
    // Recorded as an unpack records it, without reading 5 GiB for a CRC that no check here uses.
    Velmar::ThinSetup::UnpackedFiles unpacked;
    QDirIterator it(machine.staged(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        unpacked[file.mid(machine.staged().size() + 1)] = {0, QFileInfo(file).size()};
    }
    ASSERT_TRUE(machine.controller().updateUnpackComplete(kTarget, unpacked).isNoError());
    EXPECT_TRUE(machine.controller().verifyStagedData(kTarget).isNoError());
    QStringList folders, files;
    QMap<QString, QString> links;
    ASSERT_TRUE(machine.controller().findUpdateFiles(machine.staged(), folders, files, links).isNoError());
    qint64 expected = big + 3000 + 5;
    for (const char* program : {"Velmar.exe", "VelmarClient.dll", "VelmarThinSetupInternal.exe"})
        expected += QFileInfo(machine.staged() + "/" + program).size();
    EXPECT_EQ(machine.controller().updateSize, expected);
}

// The package zip goes once it is recorded.
TEST(StagedData, UnpackCompleteRemovesTheZip)
{
    Machine machine;
    const QString zip = machine.selfUpdate() + "/VelmarUpdate_10_5_86_45038.zip";
    writeFile(zip, QByteArray(100, 'z'));
    machine.controller().setStagedZipVersion(kTarget);
    ASSERT_TRUE(machine.controller().lookForStagedZip());
    stageValidClient(machine);
    EXPECT_FALSE(exists(zip));
    EXPECT_EQ(machine.controller().stagedDataVersion, kTarget);
}

// A zip that cannot be deleted (here a folder with a file in it stands where the zip was) is left
// behind: the recording still succeeds. Every way to fail the delete goes through the delete
// lock's retries, whose wait the test shortens.
TEST(StagedData, UnpackCompleteSucceedsWhenTheZipCannotBeDeleted)
{
    Velmar::ThinSetup::PlatformHelpers::setDeleteLockRetryWaitForTest(0);
    Machine machine;
    const QString zip = machine.selfUpdate() + "/VelmarUpdate_10_5_86_45038.zip";
    writeFile(zip + "/inside.txt", "kept");
    stageValidClient(machine);
    EXPECT_TRUE(exists(zip + "/inside.txt"));
    EXPECT_EQ(machine.controller().stagedDataVersion, kTarget);
    Velmar::ThinSetup::PlatformHelpers::setDeleteLockRetryWaitForTest(-1);
}
