// The package unpack: what lands in the staging folder, what is recorded of it, and that no entry
// name or planted link can make it write anywhere else.

#include "ThinSetup/controllers/UpdateUnpackController.h"
#include "ThinSetup/util/VelmarInstallDetails.h"

#include "helpers/TestEnvironment.h"
#include "helpers/ZipMaker.h"
#include "tests/thinsetup/support/ThinSetupTestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using Velmar::ThinSetup::ThinSetupInstallationProgress;
using Velmar::ThinSetup::UpdateUnpackController;
using Velmar::ThinSetup::VelmarInstallDetails;
using VelmarTest::zipMember;

namespace {

struct Outcome {
    bool complete = false;
    int code = 0;
    QString text;
    QList<float> progress;
};

class Unpack : public ::testing::Test {
protected:
    void SetUp() override
    {
        mDetails.refresh();
        mStaged = mDetails.getStagedUpdatePath();
        mDir = VelmarTest::makeTempDir();
    }

    Outcome run(const std::string& zip)
    {
        QSignalSpy complete(&mController, &UpdateUnpackController::updateUnpackComplete);
        QSignalSpy failed(&mController, &UpdateUnpackController::updateUnpackError);
        QSignalSpy progress(&mController, &UpdateUnpackController::unpackProgressUpdated);
        mController.startUnpackStagedUpdateZip(QString::fromStdString(zip), QStringLiteral("10.5.1.2"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !complete.isEmpty() || !failed.isEmpty(); }, 20000));
        Outcome outcome;
        outcome.complete = !complete.isEmpty();
        if (outcome.complete)
            EXPECT_EQ(complete.first().first().toString(), QStringLiteral("10.5.1.2"));
        if (!failed.isEmpty()) {
            outcome.code = failed.first().at(0).toInt();
            outcome.text = failed.first().at(1).toString();
        }
        for (const QList<QVariant>& signal : progress) {
            const auto value = signal.first().value<ThinSetupInstallationProgress>();
            EXPECT_EQ(value.state, 1);
            EXPECT_EQ(value.progressType, 1);
            outcome.progress << value.value;
        }
        return outcome;
    }

    std::string zip(const std::vector<VelmarTest::ZipMember>& members, const VelmarTest::ZipOptions& options = {})
    {
        const std::string path = mDir + "/package" + std::to_string(++mZips) + ".zip";
        EXPECT_TRUE(VelmarTest::makeZip(path, members, options));
        return path;
    }

    QString staged(const QString& name) const { return mStaged + QLatin1Char('/') + name; }

    VelmarTest::ScopedMachineRoot mRoot; // a staging folder of the test's own
    std::unique_ptr<Velmar::ThinSetup::ThinSetupArgsParser> mSwitches = ThinSetupTest::switches({});
    VelmarInstallDetails mDetails {mSwitches.get()};
    UpdateUnpackController mController {&mDetails};
    QString mStaged;
    std::string mDir;
    int mZips = 0;
};

TEST_F(Unpack, WritesWhatUnzipWritesAndRecordsPythonsCrcAndSize)
{
    std::vector<VelmarTest::ZipMember> members;
    for (int i = 0; i < 30; ++i)
        members.push_back(zipMember("bin/file" + std::to_string(i) + ".dat", i % 2 ? "random" : "text", 3000 + 997 * i,
                                    i % 3 ? 8 : 0));
    members.push_back(zipMember("Velmar.exe", "random", 40000, 8));
    members.push_back(zipMember("empty.txt"));
    members.push_back(zipMember("Übersicht/naïve résumé.txt", "text", 5000, 8)); // names are UTF-8
    const std::string package = zip(members);
    const Outcome outcome = run(package);
    ASSERT_TRUE(outcome.complete) << outcome.text.toStdString();

    int status = -1;
    VelmarTest::runShell("unzip -q -d '" + mDir + "/unzipped' '" + package + "'");
    VelmarTest::runShell("diff -r '" + mDir + "/unzipped' '" + mStaged.toStdString() + "'", &status);
    EXPECT_EQ(status, 0);

    const auto files = mController.getUnpackedFiles();
    const auto infos = VelmarTest::pythonInfoList(package);
    ASSERT_EQ(static_cast<size_t>(files.size()), infos.size());
    for (const auto& info : infos) {
        ASSERT_TRUE(files.contains(info.name)) << info.name.toStdString();
        EXPECT_EQ(files.value(info.name).crc, info.crc) << info.name.toStdString();
        EXPECT_EQ(files.value(info.name).size, info.uncompressedSize) << info.name.toStdString();
    }

    // The first file always reports, then at most about once per whole percent, up to all of it.
    ASSERT_FALSE(outcome.progress.isEmpty());
    EXPECT_LT(outcome.progress.first(), 1.0f);
    EXPECT_LE(outcome.progress.size(), 101);
    EXPECT_FLOAT_EQ(outcome.progress.last(), 100.0f);
    for (int i = 1; i < outcome.progress.size(); ++i)
        EXPECT_GT(static_cast<int>(outcome.progress[i]), static_cast<int>(outcome.progress[i - 1]));
}

TEST_F(Unpack, EmptyFilesCompleteWithoutProgress)
{
    // An archive of a few hundred bytes: the end record is looked for within what the file holds.
    const std::string package = zip({zipMember("a"), zipMember("sub/b"), zipMember("c")});
    ASSERT_LT(QFileInfo(QString::fromStdString(package)).size(), 400);
    const Outcome outcome = run(package);
    ASSERT_TRUE(outcome.complete) << outcome.text.toStdString();
    EXPECT_TRUE(outcome.progress.isEmpty());
    EXPECT_EQ(mController.getUnpackedFiles().keys(), (QStringList {"a", "c", "sub/b"}));
    EXPECT_EQ(QFileInfo(staged("sub/b")).size(), 0);
}

TEST_F(Unpack, DirectoryEntryMakesItsFolderAndOnlyTheFileIsListed)
{
    const Outcome outcome = run(zip({zipMember("data/"), zipMember("data/inside.bin", "random", 20000, 8)}));
    ASSERT_TRUE(outcome.complete) << outcome.text.toStdString();
    EXPECT_TRUE(QFileInfo(staged("data")).isDir());
    EXPECT_EQ(mController.getUnpackedFiles().keys(), QStringList {"data/inside.bin"});
}

TEST_F(Unpack, LinkEntryFailsAfterTheFilesBeforeIt)
{
    std::vector<VelmarTest::ZipMember> members;
    for (int i = 0; i < 10; ++i)
        members.push_back(zipMember("f" + std::to_string(i), "random", 2000, 0));
    VelmarTest::ZipMember link = zipMember("link", "text", 12, 0);
    link.externalAttributes = 0120777LL << 16;
    members.push_back(link);
    const Outcome outcome = run(zip(members));
    ASSERT_FALSE(outcome.complete);
    EXPECT_EQ(outcome.code, -1);
    EXPECT_EQ(outcome.text, "Failed to unpack symlink.  Target filename: " + mStaged + "/link");
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(QFileInfo(staged("f" + QString::number(i))).size(), 2000);
    EXPECT_FALSE(QFileInfo::exists(staged("link")));
    EXPECT_TRUE(mController.getUnpackedFiles().isEmpty());
}

// The entries are written on several threads; the first damaged one in the package's order is the
// one reported, with every file before it whole, whichever thread met which damage first.
TEST_F(Unpack, TheFirstDamagedEntryInOrderFailsTheUnpack)
{
    std::vector<VelmarTest::ZipMember> members;
    for (int i = 0; i < 24; ++i)
        members.push_back(zipMember("f" + std::to_string(i), "random", 50000 + i, 0));
    const std::string package = zip(members);
    QByteArray bytes = VelmarTest::readWholeFile(package);
    for (const auto& info : VelmarTest::pythonInfoList(package)) {
        if (info.name != "f9" && info.name != "f17")
            continue;
        const int header = static_cast<int>(info.headerOffset);
        const int data = header + 30 + int(quint8(bytes[header + 26])) + int(quint8(bytes[header + 27])) * 256 +
                         int(quint8(bytes[header + 28])) + int(quint8(bytes[header + 29])) * 256;
        bytes[data + 1000] = static_cast<char>(bytes[data + 1000] ^ 0x5a);
    }
    QFile damaged(QString::fromStdString(package));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly) && damaged.write(bytes) == bytes.size());
    damaged.close();

    const Outcome outcome = run(package);
    ASSERT_FALSE(outcome.complete);
    EXPECT_EQ(outcome.code, -1);
    EXPECT_EQ(outcome.text, "Failed to unpack file.  Target filename: " + mStaged + "/f9");
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(QFileInfo(staged("f" + QString::number(i))).size(), 50000 + i) << i;
    EXPECT_TRUE(mController.getUnpackedFiles().isEmpty());
}

// A package that names a file twice, or a file as another entry's folder, unpacks as it always has,
// one entry after another: the later entry of a name is what stays and what is recorded.
TEST_F(Unpack, EntriesThatShareANameUnpackInTheirOrder)
{
    const std::string package = zip({zipMember("same.bin", "random", 3000, 8), zipMember("other.txt", "text", 700, 8),
                                     zipMember("same.bin", "text", 5000, 0)});
    const Outcome outcome = run(package);
    ASSERT_TRUE(outcome.complete) << outcome.text.toStdString();
    const auto infos = VelmarTest::pythonInfoList(package);
    ASSERT_EQ(infos.size(), 3u);
    const auto files = mController.getUnpackedFiles();
    EXPECT_EQ(files.size(), 2);
    EXPECT_EQ(QFileInfo(staged("same.bin")).size(), 5000);
    EXPECT_EQ(files.value("same.bin").size, 5000);
    EXPECT_EQ(files.value("same.bin").crc, infos[2].crc);

    const Outcome clash = run(zip({zipMember("a", "text", 100, 8), zipMember("a/b", "text", 100, 8)}));
    EXPECT_FALSE(clash.complete);
    EXPECT_EQ(clash.text, "Failed to unpack file.  Target filename: " + mStaged + "/a/b");
}

TEST_F(Unpack, UnreadablePackagesFailWithTheirError)
{
    const std::string missing = mDir + "/missing.zip";
    QFile reference(QString::fromStdString(missing));
    ASSERT_FALSE(reference.open(QIODevice::ReadOnly));
    Outcome outcome = run(missing);
    EXPECT_FALSE(outcome.complete);
    EXPECT_EQ(outcome.code, static_cast<int>(reference.error()));
    EXPECT_EQ(outcome.text, reference.errorString());

    const std::string empty = mDir + "/empty.zip";
    QFile(QString::fromStdString(empty)).open(QIODevice::WriteOnly);
    outcome = run(empty);
    EXPECT_FALSE(outcome.complete);
    EXPECT_EQ(outcome.code, -1);
    EXPECT_EQ(outcome.text, "zipReader::Init() failed.");
}

TEST_F(Unpack, AnEndRecordCountingFewerEntriesThanTheDirectoryFailsWithoutWriting)
{
    const std::string package = zip({zipMember("a.txt", "text", 3000, 8), zipMember("b.bin", "random", 2000, 0),
                                     zipMember("c.txt", "text", 1000, 8)});
    const QByteArray original = VelmarTest::readWholeFile(package);
    const int end = original.lastIndexOf(QByteArray("PK\x05\x06", 4));
    ASSERT_GT(end, 0);
    for (const char count : {'\0', '\2'}) {
        QByteArray bytes = original;
        bytes[end + 8] = count; // entries on this disk
        bytes[end + 10] = count; // entries in all
        const std::string damaged = mDir + "/count" + std::to_string(int(count)) + ".zip";
        QFile file(QString::fromStdString(damaged));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();
        const Outcome outcome = run(damaged);
        EXPECT_FALSE(outcome.complete) << int(count);
        EXPECT_EQ(outcome.code, -1);
        EXPECT_EQ(outcome.text, "zipReader::Init() failed.");
        EXPECT_TRUE(mController.getUnpackedFiles().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(staged("a.txt")));
    }
}

struct SlipCase {
    const char* label;
    std::string name; // "%OUT%" stands for the outside folder; "\1" for a NUL
    bool plantSubLink;
    bool stagedIsLink;
};

class ZipSlip : public Unpack, public ::testing::WithParamInterface<SlipCase> {};

TEST_P(ZipSlip, FailsAndLeavesTheOutsideFolderAlone)
{
    const SlipCase& c = GetParam();
    const QString outside = QString::fromStdString(mDir + "/outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    QFile keep(outside + "/keep");
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly) && keep.write("kept") == 4);
    keep.close();
    ASSERT_TRUE(QDir().mkpath(mStaged));
    if (c.plantSubLink)
        ASSERT_EQ(::symlink(outside.toUtf8().constData(), staged("sub").toUtf8().constData()), 0);
    if (c.stagedIsLink) {
        ASSERT_TRUE(QDir(mStaged).removeRecursively());
        ASSERT_EQ(::symlink(outside.toUtf8().constData(), mStaged.toUtf8().constData()), 0);
    }

    std::string name = c.name;
    const size_t at = name.find("%OUT%");
    if (at != std::string::npos)
        name.replace(at, 5, outside.toStdString());
    const bool withNul = name.find('\1') != std::string::npos;
    const std::string package = zip({zipMember("pad.bin", "random", 17000, 0), zipMember(name, "text", 100, 0)});
    if (withNul) {
        QByteArray bytes = VelmarTest::readWholeFile(package);
        bytes.replace(QByteArray("x\1y"), QByteArray("x\0y", 3));
        QFile rewritten(QString::fromStdString(package));
        ASSERT_TRUE(rewritten.open(QIODevice::WriteOnly) && rewritten.write(bytes) == bytes.size());
        rewritten.close();
        name[name.find('\1')] = '\0';
    }

    const Outcome outcome = run(package);
    ASSERT_FALSE(outcome.complete);
    EXPECT_EQ(outcome.code, -1);
    if (!c.stagedIsLink) {
        EXPECT_EQ(outcome.text, "Failed to unpack file.  Target filename: " + mStaged + "/"
                                    + QString::fromUtf8(QByteArray(name.data(), static_cast<int>(name.size()))));
    }
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden),
              QStringList {"keep"});
    EXPECT_EQ(VelmarTest::readWholeFile((outside + "/keep").toStdString()), QByteArray("kept"));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(mStaged).path() + "/x"));
}

INSTANTIATE_TEST_SUITE_P(Names, ZipSlip,
                         ::testing::Values(SlipCase {"parent", "../x", false, false},
                                           SlipCase {"inner_parent", "a/../../x", false, false},
                                           SlipCase {"absolute", "%OUT%/abs", false, false},
                                           SlipCase {"drive_letter", "C:\\x", false, false},
                                           SlipCase {"backslash_parent", "a\\..\\x", false, false},
                                           SlipCase {"nul", "x\1y", false, false},
                                           SlipCase {"empty_part", "a//x", false, false},
                                           SlipCase {"planted_folder_link", "sub/x", true, false},
                                           SlipCase {"staged_is_a_link", "x", false, true}),
                         [](const ::testing::TestParamInfo<SlipCase>& info) { return std::string(info.param.label); });

} // namespace
