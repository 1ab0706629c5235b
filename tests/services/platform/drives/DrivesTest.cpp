#include "services/platform/PlatformServiceDrives.h"

#include "services/log/LogTestSupport.h"
#include "helpers/TestEnvironment.h"

#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <unistd.h>

namespace PS = Velmar::Services::PlatformService;

namespace {

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

quint64 dfField(const std::string& path, const char* field)
{
    return std::stoull(VelmarTest::runShell(std::string("df -B1 --output=") + field + " '" + path + "' | tail -n 1"));
}

// Free space changes while other programs write: the answer must lie between what df says just
// before and just after, give or take a little.
void expectFreeSpaceOf(const std::string& folder, const QString& query)
{
    const quint64 before = dfField(folder, "avail");
    quint64 total = 0, totalFree = 0;
    const qint64 available = PS::GetFreeDiskSpace(query, &total, &totalFree);
    const quint64 after = dfField(folder, "avail");
    const quint64 slack = 64ull << 20;
    ASSERT_GE(available, 0) << query.toStdString();
    EXPECT_GE(static_cast<quint64>(available) + slack, std::min(before, after)) << query.toStdString();
    EXPECT_LE(static_cast<quint64>(available), std::max(before, after) + slack) << query.toStdString();
    EXPECT_EQ(total, dfField(folder, "size")) << query.toStdString();
    EXPECT_GE(totalFree, static_cast<quint64>(available));
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream(path) << content;
}

} // namespace

class DrivesFreeSpace : public ::testing::Test {
protected:
    void SetUp() override
    {
        mDir = VelmarTest::makeTempDir();
        ASSERT_TRUE(QDir().mkpath(qs(mDir + "/sub")));
        writeFile(mDir + "/sub/file.txt", "x");
        // /dev is a file system of its own, with other free space than the build tree's.
        ASSERT_NE(dfField("/dev", "avail"), dfField(mDir, "avail"));
        ASSERT_EQ(symlink("/dev", (mDir + "/devlink").c_str()), 0);
        ASSERT_EQ(symlink("devlink", (mDir + "/relative").c_str()), 0);
        ASSERT_EQ(symlink((mDir + "/loop2").c_str(), (mDir + "/loop1").c_str()), 0);
        ASSERT_EQ(symlink((mDir + "/loop1").c_str(), (mDir + "/loop2").c_str()), 0);
    }

    std::string mDir;
};

TEST_F(DrivesFreeSpace, MeasuresTheDeepestExistingFolderBehindEveryLink)
{
    const struct {
        std::string query;
        std::string measuredAt;
    } cases[] = {
        {mDir, mDir},
        {mDir + "/sub/file.txt", mDir},
        {mDir + "/sub/missing/deeper", mDir},
        {mDir + "/devlink/missing", "/dev"},
        {mDir + "/relative/missing", "/dev"},
        // ".." is folded before links are followed: this is the build tree, not /dev's parent.
        {mDir + "/devlink/../sub", mDir},
        {mDir + "/./devlink/./shm/..", "/dev"},
    };
    for (const auto& c : cases)
        expectFreeSpaceOf(c.measuredAt, qs(c.query));
}

TEST_F(DrivesFreeSpace, RelativePathsStartAtTheCurrentFolder)
{
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(qs(mDir)));
    expectFreeSpaceOf("/dev", QStringLiteral("devlink\\missing"));
    expectFreeSpaceOf(mDir, QStringLiteral("sub/../sub/file.txt"));
    QDir::setCurrent(previous);
}

TEST_F(DrivesFreeSpace, ALinkLoopGivesMinusOneAndLeavesTheOutputs)
{
    for (const char* query : {"/loop1", "/loop2/below"}) {
        quint64 total = 7, totalFree = 7;
        EXPECT_EQ(PS::GetFreeDiskSpace(qs(mDir + query), &total, &totalFree), -1) << query;
        EXPECT_EQ(total, 7u);
        EXPECT_EQ(totalFree, 7u);
    }
}

TEST(DrivesList, DriveLinksLeadToOtherVolumes)
{
    VelmarTest::ScopedMachineRoot root;
    ASSERT_TRUE(QDir().mkpath(qs(root.at("D"))));
    ASSERT_EQ(symlink("/dev", root.at("D/games").c_str()), 0);
    expectFreeSpaceOf("/dev", QStringLiteral("D:\\games\\missing\\file.bin"));
    expectFreeSpaceOf(root.path(), QStringLiteral("D:\\other"));
}

TEST(DrivesList, AnEmptyCdDriveIsListedWithoutSizes)
{
    VelmarTest::ScopedMachineRoot root;
    for (const char* folder : {"C", "D", "drives"})
        ASSERT_TRUE(QDir().mkpath(qs(root.at(folder))));
    writeFile(root.at("drives/D.conf"), "type=cdrom\nmedium=absent\n");

    QStringList roots {QStringLiteral("earlier")};
    PS::GetDriveLetterStrings(roots);
    EXPECT_EQ(roots, (QStringList {"earlier", "C:\\", "D:\\"}));

    QList<PS::DriveInfo> drives {PS::DriveInfo(QStringLiteral("Z:\\"), QStringLiteral("FIXED"), {}, 1, 1)};
    PS::GetDriveInfo(drives);
    ASSERT_EQ(drives.size(), 3);
    EXPECT_EQ(drives[0].GetDriveString(), QLatin1String("Z:\\"));
    const PS::DriveInfo& c = drives[1];
    EXPECT_EQ(c.GetDriveString(), QLatin1String("C:\\"));
    EXPECT_EQ(c.GetTotalBytes(), dfField(root.at("C"), "size"));
    EXPECT_FALSE(c.GetFileSystemTypeString().isEmpty());
    EXPECT_EQ(c.GetFileSystemTypeString().toStdString(),
              VelmarTest::runShell("df --output=fstype '" + root.at("C") + "' | tail -n 1 | tr -d ' \\n'"));
    const PS::DriveInfo& d = drives[2];
    EXPECT_EQ(d.GetDriveString(), QLatin1String("D:\\"));
    EXPECT_EQ(d.GetDriveTypeString(), QLatin1String("CD"));
    EXPECT_EQ(d.GetTotalBytes(), 0u);
    EXPECT_EQ(d.GetFreeBytes(), 0u);
    EXPECT_TRUE(d.GetFileSystemTypeString().isEmpty());

    LogTest::StatementRecorder recorder;
    PS::PrintDriveInfoToLog();
    ASSERT_EQ(recorder.statements.size(), 2u);
    EXPECT_EQ(recorder.statements[1].level, Velmar::Services::LogEvent);
    EXPECT_EQ(recorder.statements[1].message, QLatin1String("D:\\ CD 0 0 "));
}

TEST(DrivesList, VolumeWritability)
{
    VelmarTest::ScopedMachineRoot root;
    for (const char* folder : {"C", "D", "E", "drives"})
        ASSERT_TRUE(QDir().mkpath(qs(root.at(folder))));
    writeFile(root.at("drives/D.conf"), "type=removable\nwritable=no\n");
    writeFile(root.at("drives/E.conf"), "type=cdrom\nmedium=absent\n");
    const struct {
        const char* path;
        bool writable;
        const char* log; // empty: no line
    } cases[] = {
        {"C:", false, ""},
        {"C", false, ""},
        {"C-\\folder", false, ""},
        {"C:\\folder", true, "Volume: \\\\.\\C: is ready and writable."},
        {"D:\\folder", false, "Volume: \\\\.\\D: is write-protected."},
        {"E:\\folder", false, "Volume: \\\\.\\E: is not ready. Error: 21"},
        {"Q:\\folder", false, "Unable to open volume handle for volume: \\\\.\\Q: Error: 2"},
    };
    for (const auto& c : cases) {
        LogTest::StatementRecorder recorder;
        EXPECT_EQ(PS::GetVolumeWritableStatusFromPath(QString::fromLatin1(c.path)), c.writable) << c.path;
        if (*c.log == '\0') {
            EXPECT_TRUE(recorder.statements.empty()) << c.path;
        } else {
            ASSERT_EQ(recorder.statements.size(), 1u) << c.path;
            EXPECT_EQ(recorder.statements[0].message, QLatin1String(c.log));
        }
    }
}
