#include "ClientServiceTestSupport.h"
#include "ServiceMachine.h"

#include "SigningFixtures.h"
#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"

#include "oslayer/ServiceControl.h"

#include <QFile>

#include "oslayer/Files.h"
#include "oslayer/Registry.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <unistd.h>
#include <cstdio>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

using ClientServiceTest::HeldProgram;
using ClientServiceTest::ServiceMachine;

QString readAll(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mMachine.run({QStringLiteral("/install")}), 1);
        mDir = VelmarTest::makeSharedTempDir();
        mEnvironment = {"VELMAR_MACHINE_ROOT=" + mMachine.root().path()};
    }

    // Another account's ask of the installed service: the signed setup, run as nobody, starts the
    // service through the manager and sends one request of `fields`; the decoded reply, once the
    // service has stopped again (it ends with its caller).
    QString askAsNobody(const std::vector<std::string>& fields)
    {
        std::vector<std::string> arguments {"request"};
        arguments.insert(arguments.end(), fields.begin(), fields.end());
        const std::string output = mDir + "/reply" + std::to_string(++mAsked);
        HeldProgram caller(SETUP_CALLER, arguments, mEnvironment, true, output);
        const oslayer::SC_HANDLE manager = oslayer::OpenSCManagerW(u"", u"", oslayer::SC_MANAGER_CONNECT);
        const oslayer::SC_HANDLE service =
            oslayer::OpenServiceW(manager, u"Velmar Client Service", oslayer::SERVICE_START);
        const QString argument =
            QStringLiteral("-args:") +
            QString::fromLatin1(QStringLiteral("-callerProcessId:%1").arg(caller.pid()).toUtf8().toBase64());
        EXPECT_TRUE(oslayer::StartServiceW(service, {argument.toStdU16String()}));
        EXPECT_TRUE(mMachine.waitForState(oslayer::SERVICE_RUNNING));
        const oslayer::DWORD servicePid = mMachine.status().dwProcessId;
        caller.sendLine();
        EXPECT_TRUE(caller.endedWithin(60000));
        EXPECT_TRUE(ClientServiceTest::waitForProcessEnd(static_cast<pid_t>(servicePid), 20000));
        return readAll(output);
    }

    std::string modeOf(const std::string& path) { return VelmarTest::runShell("stat -c '%U %a' '" + path + "'"); }

    int mAsked = 0;

    ServiceMachine mMachine;
    std::string mDir;
    std::vector<std::string> mEnvironment;
};

TEST_F(EndToEnd, ASignedSetupIsServedAndItsProcessesEndWithIt)
{
    HeldProgram sleeper("/bin/sleep", {"1000"});
    const std::string output = mDir + "/signed.out";
    HeldProgram caller(SETUP_CALLER, {"client", "C:\\ProgramData\\Velmar\\E2E", std::to_string(sleeper.pid())},
                       mEnvironment, true, output);
    ASSERT_TRUE(caller.endedWithin(120000));
    const int status = caller.end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readAll(output), QStringLiteral("ELEVATED 0\nCREATE 0 0\nMONITOR 0\n"));

    // Made by the service, as root.
    struct stat st {};
    ASSERT_EQ(::stat(mMachine.root().at("C/ProgramData/Velmar/E2E").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);

    // The setup has ended: the service ends the listed process and stops.
    const oslayer::DWORD servicePid = mMachine.status().dwProcessId;
    ASSERT_NE(servicePid, 0u);
    ASSERT_TRUE(sleeper.endedWithin(20000));
    const int slept = sleeper.end();
    EXPECT_TRUE(WIFSIGNALED(slept) && WTERMSIG(slept) == SIGKILL);
    ASSERT_TRUE(mMachine.waitForState(oslayer::SERVICE_STOPPED));
    const oslayer::SERVICE_STATUS_PROCESS stopped = mMachine.status();
    EXPECT_EQ(stopped.dwCheckPoint, 3u);
    EXPECT_EQ(stopped.dwWin32ExitCode, 0u);

    // Its log is complete once the process has ended.
    ASSERT_TRUE(ClientServiceTest::waitForProcessEnd(static_cast<pid_t>(servicePid), 20000));
    const QString log = mMachine.log();
    EXPECT_EQ(log.count(QLatin1String("Found escalation args")), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Successfully determined caller process ID: %1").arg(caller.pid())));
    EXPECT_TRUE(log.contains(QStringLiteral("Successfully validated caller PID: %1").arg(caller.pid())));
    EXPECT_TRUE(log.contains(QLatin1String("Velmar exited.  Shutting down.")));
    EXPECT_TRUE(log.contains(QLatin1String("Velmar Client Service: Running as service.")));
}

TEST_F(EndToEnd, AnUnsignedSetupGetsOneRefusalAndTheServiceStops)
{
    const std::string unsignedSetup = mDir + "/VelmarThinSetupInternal.exe";
    ASSERT_TRUE(VelmarTest::splitSignedFile(SETUP_CALLER, unsignedSetup, mDir + "/signature.der"));
    ::chmod(unsignedSetup.c_str(), 0755);
    const std::string output = mDir + "/unsigned.out";
    HeldProgram caller(unsignedSetup, {"raw", "C:\\ProgramData\\Velmar\\E2E"}, mEnvironment, true, output);

    const oslayer::SC_HANDLE manager = oslayer::OpenSCManagerW(u"", u"", oslayer::SC_MANAGER_CONNECT);
    const oslayer::SC_HANDLE service = oslayer::OpenServiceW(manager, u"Velmar Client Service", oslayer::SERVICE_START);
    const QString argument = QStringLiteral("-args:")
                             + QString::fromLatin1(QStringLiteral("-callerProcessId:%1").arg(caller.pid()).toUtf8().toBase64());
    ASSERT_TRUE(oslayer::StartServiceW(service, {argument.toStdU16String()}));
    ASSERT_TRUE(mMachine.waitForState(oslayer::SERVICE_RUNNING));
    const oslayer::DWORD servicePid = mMachine.status().dwProcessId;

    caller.sendLine();
    ASSERT_TRUE(caller.endedWithin(60000));
    EXPECT_EQ(readAll(output), QStringLiteral("4\n0x0000000\n"));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(mMachine.root().at("C/ProgramData/Velmar/E2E"))));
    ASSERT_TRUE(ClientServiceTest::waitForProcessEnd(static_cast<pid_t>(servicePid), 20000));
    EXPECT_EQ(mMachine.status().dwCurrentState, oslayer::SERVICE_STOPPED);
    const QString log = mMachine.log();
    EXPECT_TRUE(log.contains(QLatin1String("Failed to verify embedded signature or cert for process path: ")));
    EXPECT_TRUE(log.contains(
        QLatin1String("Command received from invalid caller, shutting down for safety.  ValidateCaller Result = 4")));
}

} // namespace

namespace {

// ExecuteProcess: a signed program that its user left in a folder every account may write is not
// started from there. Root starts a copy made in a folder of its own, and none of the caller's
// variables that steer a program's code reach it.
TEST_F(EndToEnd, AnotherAccountsProgramRunsAsRootOnlyFromARootOnlyCopy)
{
    const std::string userCopy = mDir + "/VelmarThinSetupInternal.exe";
    ClientServiceTest::copyProgram(LAUNCH_PROBE, userCopy);
    ASSERT_EQ(::chown(userCopy.c_str(), VelmarTest::nobodyUid(), VelmarTest::nobodyGid()), 0);
    ASSERT_EQ(::mkdir((mDir + "/platforms").c_str(), 0777), 0);
    const std::string record = mDir + "/record";
    std::string environment = "LANG=C.UTF-8";
    for (const char* name : {"GTK_MODULES", "GCONV_PATH", "PYTHONPATH", "QTWEBENGINE_CHROMIUM_FLAGS", "LD_PRELOAD",
                             "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH"})
        environment += std::string("\x1f") + name + "=" + mDir + "/evil";
    const QString reply = askAsNobody({"ExecuteProcess", userCopy, record + " 0", mDir, environment});
    ASSERT_TRUE(reply.startsWith(QStringLiteral("0\n0\n"))) << reply.toStdString();

    const std::string recorded = readAll(record).toStdString();
    EXPECT_NE(recorded.find("uid=0\n"), std::string::npos) << recorded;
    const std::string copies = mMachine.root().at("system/ElevatedStarts/");
    const size_t at = recorded.find("arg=" + copies);
    ASSERT_NE(at, std::string::npos) << recorded;
    EXPECT_EQ(recorded.find("arg=" + userCopy), std::string::npos) << "not started where its user left it";
    const std::string started = recorded.substr(at + 4, recorded.find('\n', at) - at - 4);
    EXPECT_EQ(modeOf(started.substr(0, started.rfind('/'))), "root 700\n");
    EXPECT_EQ(modeOf(copies), "root 700\n");
    EXPECT_EQ(recorded.find(mDir + "/evil"), std::string::npos) << recorded;
    EXPECT_NE(recorded.find("env=LANG=C.UTF-8\n"), std::string::npos);
    EXPECT_TRUE(mMachine.log().contains(QStringLiteral("Starting a copy of ") + QString::fromStdString(userCopy)));
}

// CreateDirectory: another account cannot open the install folder, or any folder it does not
// own, to everyone.
TEST_F(EndToEnd, AnotherAccountCannotOpenTheInstallFolder)
{
    const std::string install = mMachine.root().at("C/Program Files (x86)/Velmar");
    const std::string before = modeOf(install);
    ASSERT_EQ(before, "root 755\n");
    for (const char* folder : {"C:\\Program Files (x86)\\Velmar", "C:\\Program Files (x86)\\Velmar\\platforms",
                               "C:\\Program Files (x86)", "C:\\ProgramData"}) {
        const QString reply = askAsNobody({"CreateDirectory", folder, "D:(A;OICI;GA;;;WD)"});
        EXPECT_EQ(reply, QStringLiteral("11\n5\n")) << folder;
    }
    EXPECT_EQ(modeOf(install), before);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(install + "/platforms")));
    EXPECT_EQ(modeOf(mMachine.root().at("C/Program Files (x86)")), "root 755\n");
    EXPECT_EQ(modeOf(mMachine.root().at("C/ProgramData")), "root 755\n");
    EXPECT_TRUE(mMachine.log().contains(QStringLiteral("Refusing to open")));
}

// DeleteFile: another account's private file stays, and so does that account's process that holds
// a file of the product's shared folder.
TEST_F(EndToEnd, AnotherAccountsFilesAndProcessesAreLeftAlone)
{
    const uid_t daemon = 1;
    const std::string privateFolder = mMachine.root().at("C/Private");
    ASSERT_EQ(::mkdir(privateFolder.c_str(), 0700), 0);
    const std::string secret = privateFolder + "/secret.txt";
    std::ofstream(secret) << "secret";
    const std::string shared = mMachine.root().at("C/ProgramData/Velmar");
    VelmarTest::runShell("mkdir -p '" + shared + "'");
    const std::string held = shared + "/held.txt";
    std::ofstream(held) << "held";
    for (const std::string& path : {privateFolder, secret, held})
        ASSERT_EQ(::chown(path.c_str(), daemon, daemon), 0);
    ::chmod(secret.c_str(), 0600);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = VelmarTest::startInChild(
        [&] {
            oslayer::FileHandle file = oslayer::CreateFileW(QString::fromStdString(held).toStdU16String(),
                                                            oslayer::GENERIC_READ, 0, oslayer::OPEN_EXISTING, 0);
            (void)!::write(ready[1], file.valid() ? "1" : "0", 1);
            ::pause();
            return 0;
        },
        daemon, daemon);
    char took = 0;
    ASSERT_EQ(::read(ready[0], &took, 1), 1);
    ASSERT_EQ(took, '1');

    EXPECT_EQ(askAsNobody({"DeleteFile", "C:\\Private\\secret.txt"}), QStringLiteral("11\n5\n"));
    EXPECT_TRUE(askAsNobody({"DeleteFile", "C:\\ProgramData\\Velmar\\held.txt"}).startsWith(QStringLiteral("11\n")));
    EXPECT_EQ(::kill(holder, 0), 0) << "the holder still runs";
    EXPECT_EQ(readAll(secret), QStringLiteral("secret"));
    EXPECT_EQ(readAll(held), QStringLiteral("held"));
    const QString log = mMachine.log();
    EXPECT_TRUE(log.contains(QStringLiteral("The requester may not delete")));
    EXPECT_TRUE(log.contains(QStringLiteral("the requester may not end it")));
    ::kill(holder, SIGKILL);
    VelmarTest::waitForChild(holder);
    ::close(ready[0]);
    ::close(ready[1]);
}

// Registered game folders: the registry command registers none outside the machine's drives (and
// keeps its allow-list to whole keys), and switching the restricted access mode off as root opens
// no folder outside them, nor the install folder, whatever the registry holds.
TEST_F(EndToEnd, RegisteredGameFoldersStayBelowTheDrives)
{
    const std::string outside = VelmarTest::makeSharedTempDir() + "/etc";
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
    std::ofstream(outside + "/shadow") << "x";
    ::chmod((outside + "/shadow").c_str(), 0600);
    const std::string escape = "C:\\..\\..\\.." + outside;
    const char* const key = "SOFTWARE\\Velmar Games\\Installation Folders";
    for (const std::string& path : {escape, outside, std::string("C:\\Program Files (x86)\\Velmar")})
        EXPECT_EQ(askAsNobody({"setRegistryStringValue", "80000002", key, "Game", path, "REG_SZ"}),
                  QStringLiteral("11\n5\n"))
            << path;
    EXPECT_EQ(askAsNobody({"setRegistryStringValue", "80000002", "SOFTWARE\\VelmarX\\Run", "Game", "x", "REG_SZ"}),
              QStringLiteral("11\n5\n"));
    oslayer::RegKey games;
    EXPECT_NE(oslayer::RegOpenKeyExW(oslayer::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velmar Games\\Installation Folders", 0,
                                     oslayer::KEY_READ, games),
              oslayer::ERROR_SUCCESS)
        << "nothing registered";
    EXPECT_EQ(askAsNobody({"setRegistryStringValue", "80000002", key, "Game", "C:\\Games\\Mine", "REG_SZ"}),
              QStringLiteral("0\n0\n"));

    // Values written otherwise (earlier, by another road) are believed no further.
    oslayer::RegKey written;
    ASSERT_EQ(oslayer::RegCreateKeyExW(oslayer::HKEY_LOCAL_MACHINE, u"Software\\Velmar Games\\Installation Folders", 0,
                                       0, oslayer::KEY_ALL_ACCESS, written, nullptr),
              oslayer::ERROR_SUCCESS);
    int index = 0;
    for (const std::string& path : {escape, outside, std::string("C:\\Program Files (x86)\\Velmar")}) {
        const std::u16string value = QString::fromStdString(path).toStdU16String();
        ASSERT_EQ(oslayer::RegSetValueExW(written, u"Planted" + QString::number(++index).toStdU16String(), 0,
                                          oslayer::REG_SZ, value.c_str(),
                                          static_cast<oslayer::DWORD>(value.size() * sizeof(char16_t))),
                  oslayer::ERROR_SUCCESS);
    }
    oslayer::RegCloseKey(written);
    mMachine.run({QStringLiteral("/disableRestrictedAccessMode")});
    EXPECT_EQ(modeOf(outside), "root 700\n");
    EXPECT_EQ(modeOf(outside + "/shadow"), "root 600\n");
    EXPECT_EQ(modeOf(mMachine.root().at("C/Program Files (x86)/Velmar")), "root 755\n");
    EXPECT_EQ(modeOf(mMachine.program()), "root 755\n");
}

} // namespace
