// Deleting a file with three attempts: plain, with write permission added, and after the
// privileged service re-created the folder (here the escalation placeholder or a recording double).

#include "services/common/DiskUtil.h"
#include "services/escalation/EscalationClientWin.h"
#include "services/restrictedaccessmode/RestrictedAccessModeService.h"

#include "tests/services/crypto/LogRecorder.h"
#include "tests/services/platform/TelemetryRecorder.h"
#include "tests/helpers/ChildProcess.h"
#include "tests/helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using Velmar::Util::DiskUtil::DeleteFileWithRetry;

namespace {

using Entries = std::vector<std::pair<Velmar::Services::LogMsgType, QString>>;

int countStarting(const Entries& entries, Velmar::Services::LogMsgType level, const QString& start)
{
    return static_cast<int>(std::count_if(entries.begin(), entries.end(), [&](const auto& entry) {
        return entry.first == level && entry.second.startsWith(start);
    }));
}

// A file that the ordinary user cannot remove: root's folder, root's file.
std::string undeletableFile(const std::string& shared, const std::string& name)
{
    const std::string folder = shared + "/locked";
    ::mkdir(folder.c_str(), 0755);
    const std::string path = folder + "/" + name;
    std::ofstream(path) << "x";
    ::chmod(path.c_str(), 0444);
    return path;
}

class RecordingClient : public Velmar::Escalation::EscalationClientWin {
public:
    int createDirectory(const QString& path, const QString& acl) override
    {
        sPaths << path;
        sAcls << acl;
        // As the service's re-created folder: every account may now remove what it holds.
        if (sOpensTheFolder)
            ::chmod(path.toLocal8Bit().constData(), 0777);
        return 0;
    }
    int createYarroCore() override { return 0; }
    int setFilePermissions(Velmar::Escalation::KnownFile) override { return 0; }
    int stopService(bool) override { return 0; }
    int getSystemError() const override { return 0; }
    bool hasUACExpired() override { return false; }
    void enableEscalationService(bool) override {}

    static QStringList sPaths;
    static QStringList sAcls;
    static bool sOpensTheFolder;
};

QStringList RecordingClient::sPaths;
QStringList RecordingClient::sAcls;
bool RecordingClient::sOpensTheFolder = false;

bool recordingEscalate(const QString&, int& error, QSharedPointer<Velmar::Escalation::IEscalationClient>& client)
{
    error = 0;
    client.reset(new RecordingClient());
    return true;
}

} // namespace

TEST(DiskUtil, EmptyOrMissingPathIsNoDelete)
{
    LogRecorder recorder;
    EXPECT_FALSE(DeleteFileWithRetry(QString()));
    EXPECT_TRUE(recorder.take().empty());

    const QString missing = QString::fromStdString(VelmarTest::makeTempDir() + "/missing.txt");
    EXPECT_FALSE(DeleteFileWithRetry(missing));
    const Entries entries = recorder.take();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], std::make_pair(Velmar::Services::LogDebug,
                                         "EnvUtils::DeleteFileWithRetry - Called with no file on disk: " + missing));
}

TEST(DiskUtil, PlainFileGoesAtTheFirstAttempt)
{
    const std::string path = VelmarTest::makeTempDir() + "/plain.txt";
    std::ofstream(path) << "x";
    TelemetryRecorder telemetry;
    EXPECT_TRUE(DeleteFileWithRetry(QString::fromStdString(path)));
    EXPECT_EQ(::access(path.c_str(), F_OK), -1);
    EXPECT_TRUE(telemetry.take().empty());
}

TEST(DiskUtil, ThreeAttemptsEndAtTheAbsentEscalationService)
{
    const std::string shared = VelmarTest::makeSharedTempDir();
    const std::string path = undeletableFile(shared, "stuck.txt");
    const int failures = VelmarTest::runAsNobody([&] {
        LogRecorder recorder;
        TelemetryRecorder telemetry;
        const bool deleted = DeleteFileWithRetry(QString::fromStdString(path));
        const Entries entries = recorder.take();
        const auto events = telemetry.take();
        int failed = 0;
        failed |= deleted ? 1 : 0;
        failed |= countStarting(entries, Velmar::Services::LogError, "Failed to delete \"") == 2 ? 0 : 2;
        failed |= countStarting(entries, Velmar::Services::LogError, "Old Permissions:") == 1 ? 0 : 4;
        failed |= countStarting(entries, Velmar::Services::LogError, "New Permissions:") == 1 ? 0 : 8;
        failed |= countStarting(entries, Velmar::Services::LogError, "Failed to Escalate \"") == 1 ? 0 : 16;
        // One event per failed attempt (the placeholder adds its own escalation error).
        failed |= std::count_if(events.begin(), events.end(), [&](const auto& event) {
                      return std::any_of(event.texts.begin(), event.texts.end(), [](const auto& text) {
                          return text.second == "DiskUtil_DeleteFileWithRetry";
                      });
                  }) == 3 ? 0 : 32;
        return failed;
    });
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(::access(path.c_str(), F_OK), 0);
}

TEST(DiskUtil, EscalationSeesOneFolderForBothSeparatorsAndTheModesAccessList)
{
    RestrictedAccessModeService::createRestrictedAccessModeClient();
    Velmar::Util::DiskUtil::SetQuickEscalateForTest(&recordingEscalate);
    const std::string shared = VelmarTest::makeSharedTempDir();
    const std::string slash = undeletableFile(shared, "f.txt");
    // Here a "\" is part of a name: the folder the service is asked for is the same.
    const std::string backslash = shared + "/locked\\f.txt";
    std::ofstream(backslash) << "x";
    ::chmod(shared.c_str(), 0755);
    for (const bool modeOn : {false, true}) {
        SCOPED_TRACE(modeOn ? "mode on" : "mode off");
        const int failures = VelmarTest::runAsNobody([&] {
            RestrictedAccessModeService::instance()->setRestrictedAccessMode(modeOn);
            DeleteFileWithRetry(QString::fromStdString(slash));
            DeleteFileWithRetry(QString::fromStdString(backslash));
            const QString folder = QString::fromStdString(shared + "/locked");
            const QString acl = modeOn ? "D:" : "D:(A;OICI;GA;;;WD)";
            return RecordingClient::sPaths == QStringList {folder, folder} && RecordingClient::sAcls == QStringList {acl, acl}
                ? 0
                : 1;
        });
        EXPECT_EQ(failures, 0);
    }
    Velmar::Util::DiskUtil::SetQuickEscalateForTest(nullptr);
}

// The third attempt, after the service re-created the folder, removes the file: the call reports
// success, once, after the two failed attempts were logged.
TEST(DiskUtil, TheAttemptAfterTheServiceMadeTheFolderRemovesTheFile)
{
    Velmar::Util::DiskUtil::SetQuickEscalateForTest(&recordingEscalate);
    const std::string shared = VelmarTest::makeSharedTempDir();
    const std::string folder = shared + "/closed";
    ASSERT_EQ(::mkdir(folder.c_str(), 0555), 0);
    const std::string path = folder + "/f.txt";
    std::ofstream(path) << "x";
    ASSERT_EQ(::chown(folder.c_str(), VelmarTest::nobodyUid(), VelmarTest::nobodyGid()), 0);
    const int failures = VelmarTest::runAsNobody([&] {
        RecordingClient::sOpensTheFolder = true;
        LogRecorder recorder;
        const bool deleted = DeleteFileWithRetry(QString::fromStdString(path));
        const Entries entries = recorder.take();
        int failed = deleted ? 0 : 1;
        failed |= countStarting(entries, Velmar::Services::LogError, "Failed to delete \"") == 2 ? 0 : 2;
        failed |= countStarting(entries, Velmar::Services::LogEvent,
                                "Succeeded in deleting file after setting ACL on path.") == 1 ? 0 : 4;
        failed |= RecordingClient::sPaths == QStringList {QString::fromStdString(folder)} ? 0 : 8;
        return failed;
    });
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(::access(path.c_str(), F_OK), -1);
    Velmar::Util::DiskUtil::SetQuickEscalateForTest(nullptr);
}
