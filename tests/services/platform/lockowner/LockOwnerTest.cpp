#include "services/platform/EnvUtils.h"
#include "services/platform/RestartManagerSession.h"

#include "services/log/LogTestSupport.h"
#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"

#include "oslayer/NtQuery.h"
#include "oslayer/Processes.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

namespace {

using Holders = QList<EnvUtils::FileLockProcessInfo>;

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string makeFile(const std::string& path)
{
    std::ofstream(path) << "held";
    return path;
}

// `count` processes that hold `path` open until the object dies.
std::vector<std::unique_ptr<VelmarTest::HeldChild>> holdersOf(const std::string& path, int count)
{
    std::vector<std::unique_ptr<VelmarTest::HeldChild>> children;
    for (int i = 0; i < count; ++i)
        children.push_back(std::make_unique<VelmarTest::HeldChild>(std::vector<std::string> {"/bin/cat"},
                                                                   std::vector<std::string> {path}));
    return children;
}

std::set<int> pidsOf(const std::vector<std::unique_ptr<VelmarTest::HeldChild>>& children)
{
    std::set<int> pids;
    for (const auto& child : children)
        pids.insert(child->pid());
    return pids;
}

std::set<int> pidsOf(const Holders& holders)
{
    std::set<int> pids;
    for (const auto& holder : holders)
        pids.insert(holder.processId);
    return pids;
}

// What `fuser` says holds the file (it prints the pids on standard output).
std::set<int> fuserPids(const std::string& path)
{
    std::istringstream out(VelmarTest::runShell("fuser '" + path + "' 2>/dev/null"));
    std::set<int> pids;
    for (int pid; out >> pid;)
        pids.insert(pid);
    return pids;
}

size_t countMessages(const LogTest::StatementRecorder& recorder, const QString& text)
{
    return static_cast<size_t>(std::count_if(recorder.statements.begin(), recorder.statements.end(),
                                             [&](const LogTest::Statement& s) { return s.message.contains(text); }));
}

// How many descriptors of this process name `target`.
int ownDescriptorsFor(const std::string& target)
{
    int found = 0;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& entry : descriptors.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
        found += QFileInfo(descriptors.filePath(entry)).symLinkTarget().toStdString() == target;
    return found;
}

QString imageOf(int pid)
{
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
}

} // namespace

TEST(LockOwner, OneHolderIsNamedByBothVariantsAsFuserSeesIt)
{
    ASSERT_TRUE(VelmarTest::haveProgram("fuser"));
    const std::string file = makeFile(VelmarTest::makeTempDir() + "/held.txt");
    const auto children = holdersOf(file, 1);
    const int pid = children[0]->pid();

    QString reason, summary;
    Holders holders;
    ASSERT_TRUE(EnvUtils::GetFileInUseDetails(qs(file), reason, summary, holders));
    ASSERT_EQ(holders.size(), 1);
    EXPECT_EQ(holders[0].processId, pid);
    EXPECT_EQ(holders[0].processPath, imageOf(pid));
    EXPECT_EQ(holders[0].appName, QLatin1String("cat"));
    EXPECT_EQ(reason, QLatin1String("Reboot Not Required"));
    EXPECT_EQ(summary, QStringLiteral("File in use by 1 processes. (1: %1)").arg(holders[0].toString()));
    EXPECT_EQ(holders[0].toString(),
              QStringLiteral("%1 [Name: cat ; Type: %2 ; PID: %3]").arg(imageOf(pid), holders[0].appType).arg(pid));
    EXPECT_EQ(pidsOf(holders), fuserPids(file));

    Holders handleHolders;
    ASSERT_TRUE(EnvUtils::GetFileInUseDetails(qs(file), handleHolders));
    ASSERT_EQ(handleHolders.size(), 1);
    EXPECT_EQ(handleHolders[0].processId, pid);
    EXPECT_EQ(handleHolders[0].processPath, imageOf(pid));
    EXPECT_TRUE(handleHolders[0].appName.isEmpty());
    EXPECT_TRUE(handleHolders[0].appType.isEmpty());
}

TEST(LockOwner, ElevenHoldersOverflowTheRestartManagerButNotTheHandleSearch)
{
    const std::string file = makeFile(VelmarTest::makeTempDir() + "/held.txt");
    const auto children = holdersOf(file, 11);
    LogTest::StatementRecorder recorder;

    QString reason, summary;
    Holders holders;
    EXPECT_FALSE(EnvUtils::GetFileInUseDetails(qs(file), reason, summary, holders));
    EXPECT_TRUE(holders.isEmpty());
    EXPECT_EQ(countMessages(recorder, QStringLiteral("RmGetList error 234")), 1u);

    // The handle variant appends, and one earlier entry is kept.
    Holders all {EnvUtils::FileLockProcessInfo {QStringLiteral("earlier"), {}, {}, 1}};
    ASSERT_TRUE(EnvUtils::GetFileInUseDetails(qs(file), all));
    ASSERT_EQ(all.size(), 12);
    EXPECT_EQ(all[0].processPath, QLatin1String("earlier"));
    all.removeFirst();
    EXPECT_EQ(pidsOf(all), pidsOf(children));
    EXPECT_EQ(pidsOf(all), fuserPids(file));
}

TEST(LockOwner, AReusedProcessIdIsLeftOut)
{
    const std::string file = makeFile(VelmarTest::makeTempDir() + "/held.txt");
    const auto children = holdersOf(file, 1);
    const auto pid = static_cast<oslayer::DWORD>(children[0]->pid());
    const oslayer::ProcessHandle process =
        oslayer::OpenProcess(oslayer::PROCESS_QUERY_LIMITED_INFORMATION, false, pid);
    oslayer::FILETIME created, exited, kernel, user;
    ASSERT_TRUE(oslayer::GetProcessTimes(process, created, exited, kernel, user));

    oslayer::RM_PROCESS_INFO listed;
    listed.Process.dwProcessId = pid;
    // The listed process started a moment before the one that has its id now.
    listed.Process.ProcessStartTime = created;
    listed.Process.ProcessStartTime.dwLowDateTime -= 1;
    Holders holders;
    RestartManagerSession::appendListedHolder(0, listed, holders);
    EXPECT_TRUE(holders.isEmpty());

    listed.Process.ProcessStartTime = created;
    RestartManagerSession::appendListedHolder(0, listed, holders);
    ASSERT_EQ(holders.size(), 1);
    EXPECT_EQ(holders[0].processId, static_cast<int>(pid));
}

TEST(LockOwner, OnlyTheExactNameCounts)
{
    VelmarTest::ScopedMachineRoot root;
    ASSERT_TRUE(QDir().mkpath(qs(root.at("C/dir"))));
    const std::string file = makeFile(root.at("C/dir/a.txt"));
    const auto children = holdersOf(file, 1);

    const struct {
        QString path;
        int holders;
    } cases[] = {
        {qs(file), 1},
        {QStringLiteral("C:\\dir\\a.txt"), 1},
        {QStringLiteral("C:/dir/a.txt"), 1},
        {qs(root.at("C/dir/a")), 0},
        {QStringLiteral("C:\\dir\\a"), 0},
        {QStringLiteral("C:\\dir\\a.tx"), 0},
        {QStringLiteral("C:\\dir"), 0},
    };
    for (const auto& c : cases) {
        QString reason, summary;
        Holders restartManager, handles;
        EXPECT_TRUE(EnvUtils::GetFileInUseDetails(c.path, reason, summary, restartManager)) << c.path.toStdString();
        EXPECT_EQ(restartManager.size(), c.holders) << c.path.toStdString();
        EXPECT_EQ(summary.isEmpty(), c.holders == 0) << c.path.toStdString();
        EXPECT_EQ(EnvUtils::GetFileInUseDetails(c.path, handles), c.holders > 0) << c.path.toStdString();
        EXPECT_EQ(handles.size(), c.holders) << c.path.toStdString();
    }
}

TEST(LockOwner, AnUnknownDriveFailsTheHandleSearch)
{
    VelmarTest::ScopedMachineRoot root;
    LogTest::StatementRecorder recorder;
    Holders holders;
    EXPECT_FALSE(EnvUtils::GetFileInUseDetails(QStringLiteral("Q:\\file.txt"), holders));
    EXPECT_EQ(countMessages(recorder, QStringLiteral("QueryDosDevice failed for Q:")), 1u);
}

TEST(LockOwner, PathsLongerThanTheOldBufferAreFound)
{
    std::string folder = VelmarTest::makeTempDir();
    while (folder.size() < 300)
        folder += "/" + std::string(60, 'd');
    ASSERT_TRUE(QDir().mkpath(qs(folder)));
    const std::string file = makeFile(folder + "/held.txt");
    const auto children = holdersOf(file, 1);

    QString reason, summary;
    Holders holders;
    ASSERT_TRUE(EnvUtils::GetFileInUseDetails(qs(file), reason, summary, holders));
    EXPECT_EQ(pidsOf(holders), pidsOf(children));
    Holders handleHolders;
    ASSERT_TRUE(EnvUtils::GetFileInUseDetails(qs(file), handleHolders));
    QStringList found;
    for (const auto& holder : handleHolders)
        found << holder.toString();
    EXPECT_EQ(pidsOf(handleHolders), pidsOf(children)) << "this process: " << ::getpid() << "; found: " << found.join(QStringLiteral(", ")).toStdString();
}

TEST(LockOwner, AHungNameQueryCostsAQuarterSecondAndTheSearchGoesOn)
{
    const std::string file = makeFile(VelmarTest::makeTempDir() + "/held.txt");
    const auto children = holdersOf(file, 1);
    Holders holders;

    LogTest::StatementRecorder recorder;
    std::chrono::steady_clock::duration hung;
    {
        oslayer::NtQueryObjectHangForTest hang;
        const auto hungStart = std::chrono::steady_clock::now();
        ASSERT_TRUE(EnvUtils::GetFileInUseDetails(qs(file), holders));
        hung = std::chrono::steady_clock::now() - hungStart;
        // Leaving the scope lets the abandoned query finish; its thread then ends by itself.
    }
    // The hung query is let go only after the search has returned: the search waited a quarter
    // second for it, gave it up and found the holder with the queries after it. On a busy machine
    // an ordinary query may also outlast the quarter second and be given up as well.
    EXPECT_EQ(pidsOf(holders), pidsOf(children));
    EXPECT_GE(countMessages(recorder, QStringLiteral("QueryObject for name did hang (handle: ")), 1u);
    EXPECT_GE(hung, std::chrono::milliseconds(250));
}

// A name query that hangs on the holder's own handle is given up, and the search's copy of that
// handle closes with its entry all the same: while the query still hangs, this process holds
// nothing of the file, so it can neither report itself nor keep the file open for the caller.
TEST(LockOwner, AQueryThatHangsOnTheHoldersHandleLeavesNoCopyOfItBehind)
{
    const std::string file = makeFile(VelmarTest::makeTempDir() + "/held.txt");
    const std::string target = QFileInfo(qs(file)).canonicalFilePath().toStdString();
    const auto children = holdersOf(file, 1);
    LogTest::StatementRecorder recorder;
    Holders holders;
    {
        oslayer::NtQueryObjectHangForTest hang(target);
        EXPECT_FALSE(EnvUtils::GetFileInUseDetails(qs(file), holders));
        EXPECT_GE(countMessages(recorder, QStringLiteral("QueryObject for name did hang (handle: ")), 1u);
        EXPECT_EQ(ownDescriptorsFor(target), 0);
    }
    EXPECT_TRUE(holders.isEmpty());
}
