// An install killed during one of the user's copy's steps (every process of the run ends at once
// by SIGKILL), then the same command again: the rerun completes the install as a first run would.
// And staged data changed by another user between two runs.

#include "KillSupport.h"

#include <fstream>
#include <pwd.h>

using namespace EndToEndTest;

namespace {

struct UserStep {
    const char* name;
    const char* logText; // the line of the user's log at which the run is killed
    bool slowPackage;    // the package is sent slowly, so the run is killed mid-download
};

class KillUserStep : public KilledRun, public ::testing::WithParamInterface<UserStep> {};

TEST_P(KillUserStep, RerunCompletesTheInstall)
{
    const UserStep step = GetParam();
    if (step.slowPackage)
        platform.script(Route::Package, LocalPlatform::Fault::Slow, 1);
    startRun();
    ASSERT_TRUE(waitForLog(step.logText, false)) << logs(*machine);
    killRun();

    ASSERT_NO_FATAL_FAILURE(expectTheRerunCompletes());
    reportCost();
}

const UserStep kUserSteps[] = {
    {"Download", "Received ", true},
    {"Unpack", "Unpacked ", false},
    {"ManifestBeforeMap", "Saved update manifest data at: ", false},
};

INSTANTIATE_TEST_SUITE_P(Steps, KillUserStep, ::testing::ValuesIn(kUserSteps),
                         [](const ::testing::TestParamInfo<UserStep>& info) { return std::string(info.param.name); });

// A run killed once its staged data is recorded; another ordinary user then changes one byte of a
// staged file, keeping its size, so that the staged data still looks whole. The rerun finds the
// change when it copies (15) and drops the staged data; the run after it downloads afresh.
TEST_F(KilledRun, StagedFileChangedByAnotherUserIsNeverInstalled)
{
    startRun();
    ASSERT_TRUE(waitForLog("Saved staged data crc map at: ", false)) << logs(*machine);
    killRun();

    QDirIterator staged(QString::fromStdString(machine->at("C")), {QStringLiteral("Staged")}, QDir::Dirs,
                        QDirIterator::Subdirectories);
    ASSERT_TRUE(staged.hasNext());
    const std::string stagedFolder = staged.next().toStdString();
    const std::string manifest = stagedFolder.substr(0, stagedFolder.rfind('/')) + "/stagedupdate.json";
    ASSERT_TRUE(QFile::exists(QString::fromStdString(manifest)));
    const std::string changed = stagedFolder + "/VelmarClient.dll";
    const QByteArray before = VelmarTest::readWholeFile(changed);
    ASSERT_FALSE(before.isEmpty());
    const passwd* other = ::getpwnam("daemon");
    ASSERT_NE(other, nullptr);
    // In place where the file is open to the other user, else as a same-sized file put in its
    // place through the folder.
    QByteArray altered = before;
    altered[altered.size() / 2] = static_cast<char>(altered[altered.size() / 2] ^ 0x01);
    const int flipped = VelmarTest::runInChild(
        [&] {
            {
                std::fstream file(changed, std::ios::in | std::ios::out | std::ios::binary);
                if (file) {
                    file.write(altered.constData(), altered.size());
                    return file ? 0 : 1;
                }
            }
            const std::string replacement = stagedFolder + "/replacement";
            std::ofstream file(replacement, std::ios::binary);
            file.write(altered.constData(), altered.size());
            file.close();
            return file && std::rename(replacement.c_str(), changed.c_str()) == 0 ? 0 : 2;
        },
        other->pw_uid, other->pw_gid);
    ASSERT_EQ(flipped, 0) << "the Staged folder is open to every account";
    ASSERT_TRUE(VelmarTest::readWholeFile(changed) == altered);
    ASSERT_EQ(VelmarTest::readWholeFile(changed).size(), before.size());

    EXPECT_EQ(rerun(), 15) << logs(*machine);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(manifest)));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(machine->installFolder() + "/VelmarClient.dll")));
    EXPECT_EQ(platform.requests(Route::Package).size(), 1);

    EXPECT_EQ(rerun(), 0) << logs(*machine);
    EXPECT_EQ(platform.requests(Route::Package).size(), 2) << "downloaded afresh";
    expectCompleteAfterRerun();
    reportCost();
}

} // namespace
