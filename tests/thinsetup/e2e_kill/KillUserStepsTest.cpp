// An install killed during one of the user's copy's steps (every process of the run ends at once
// by SIGKILL), then the same command again: the rerun completes the install as a first run would.
// And staged data changed by another user between two runs.

#include "KillSupport.h"

#include <fstream>
#include <zlib.h>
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
// staged file, keeping its size, so that the staged data still looks whole, and with
// `rewriteCrcMap` also puts the changed file's CRC into the shared CRC map, so that the staged data
// passes every check that the map allows. The rerun finds the change when it copies (15): the
// package's SHA-256 list lies where that user cannot write. It drops the staged data; the run after
// it downloads afresh.
} // namespace

void EndToEndTest::KilledRun::changeStagedFileAsAnotherUserThenRerun(bool rewriteCrcMap)
{
    startRun();
    ASSERT_TRUE(waitForLog("Saved staged data crc map at: ", false)) << logs(*machine);
    killRun();

    QDirIterator staged(QString::fromStdString(machine->at("C")), {QStringLiteral("Staged")}, QDir::Dirs,
                        QDirIterator::Subdirectories);
    ASSERT_TRUE(staged.hasNext());
    const std::string stagedFolder = staged.next().toStdString();
    const std::string selfUpdate = stagedFolder.substr(0, stagedFolder.rfind('/'));
    const std::string manifest = selfUpdate + "/stagedupdate.json";
    const std::string crcMap = selfUpdate + "/map.crc";
    ASSERT_TRUE(QFile::exists(QString::fromStdString(manifest)));
    const std::string changed = stagedFolder + "/VelmarClient.dll";
    const QByteArray before = VelmarTest::readWholeFile(changed);
    ASSERT_FALSE(before.isEmpty());
    const passwd* other = ::getpwnam("daemon");
    ASSERT_NE(other, nullptr);
    QByteArray altered = before;
    altered[altered.size() / 2] = static_cast<char>(altered[altered.size() / 2] ^ 0x01);

    // The map's line of the file with the changed file's CRC (the map is UTF-16 text).
    QByteArray newMap;
    if (rewriteCrcMap) {
        const QByteArray map = VelmarTest::readWholeFile(crcMap);
        ASSERT_GT(map.size(), 2);
        QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(map.constData() + 2), (map.size() - 2) / 2);
        const auto crcOf = [](const QByteArray& bytes) {
            return QString::number(::crc32(0, reinterpret_cast<const Bytef*>(bytes.constData()), static_cast<uInt>(bytes.size())));
        };
        const QString oldEntry = QStringLiteral("crc=") + crcOf(before) + QLatin1Char('&');
        const int line = text.indexOf(QStringLiteral("velmarclient.dll"), 0, Qt::CaseInsensitive);
        const int entry = text.indexOf(oldEntry, text.lastIndexOf(QLatin1Char('\n'), line) + 1);
        ASSERT_TRUE(line >= 0 && entry >= 0 && entry < text.indexOf(QLatin1Char('\n'), line)) << text.toStdString();
        text.replace(entry, oldEntry.size(), QStringLiteral("crc=") + crcOf(altered) + QLatin1Char('&'));
        newMap = map.left(2) + QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    }

    // In place where a file is open to the other user, else as a same-sized file put in its place
    // through the folder.
    const auto replace = [](const std::string& path, const QByteArray& content) {
        {
            std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
            if (file) {
                file.write(content.constData(), content.size());
                return file ? 0 : 1;
            }
        }
        const std::string replacement = path + ".replacement";
        std::ofstream file(replacement, std::ios::binary);
        file.write(content.constData(), content.size());
        file.close();
        return file && std::rename(replacement.c_str(), path.c_str()) == 0 ? 0 : 2;
    };
    const int result = VelmarTest::runInChild(
        [&] {
            const int file = replace(changed, altered);
            if (file != 0 || newMap.isEmpty())
                return file;
            const int map = replace(crcMap, newMap);
            return map == 0 ? 0 : 10 + map;
        },
        other->pw_uid, other->pw_gid);
    ASSERT_EQ(result, 0) << "the Staged folder and its map are open to every account";
    ASSERT_TRUE(VelmarTest::readWholeFile(changed) == altered);
    if (rewriteCrcMap)
        ASSERT_TRUE(VelmarTest::readWholeFile(crcMap) == newMap);

    EXPECT_EQ(rerun(), 15) << logs(*machine);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(manifest)));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(machine->installFolder() + "/VelmarClient.dll")));
    EXPECT_EQ(platform.requests(Route::Package).size(), 1);

    EXPECT_EQ(rerun(), 0) << logs(*machine);
    EXPECT_EQ(platform.requests(Route::Package).size(), 2) << "downloaded afresh";
    expectCompleteAfterRerun();
    reportCost();
}

namespace {

TEST_F(KilledRun, StagedFileChangedByAnotherUserIsNeverInstalled)
{
    changeStagedFileAsAnotherUserThenRerun(false);
}

TEST_F(KilledRun, StagedFileAndCrcMapRewrittenByAnotherUserAreNeverInstalled)
{
    changeStagedFileAsAnotherUserThenRerun(true);
}

} // namespace
