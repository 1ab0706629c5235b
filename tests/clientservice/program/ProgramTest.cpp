#include "ClientServiceTestSupport.h"
#include "ServiceMachine.h"

#include "EscalationClient/InstallTool.h"
#include "EscalationClient/ServiceSwitches.h"

#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"

#include "oslayer/ExitCode.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/Sync.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using ClientServiceTest::LogLines;
using ClientServiceTest::ServiceMachine;

TEST(ServiceSwitches, ModeAndNsisFromTheArguments)
{
    struct Case {
        std::vector<const char*> arguments;
        int mode;
        bool fromNsis;
    };
    const Case cases[] = {
        {{"/install", "/uninstall"}, kServiceModeUninstall, false},
        {{"/nsisinstall", "/uninstall"}, kServiceModeUninstall, true},
        {{" /INSTALL "}, kServiceModeInstall, false},
        {{"/config", "-args:LWNhbGxlcg==", "/unknown"}, kServiceModeConfig, false},
        {{"/SelfInstall"}, kServiceModeSelfInstall, false},
        {{"/nsisuninstall", "/enablerestrictedaccessmode"}, kServiceModeEnableRestricted, true},
        {{"/disableRestrictedAccessMode"}, kServiceModeDisableRestricted, false},
        {{"install", "/install2"}, kServiceModeNone, false},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv {const_cast<char*>("VelmarClientService.exe")};
        for (const char* argument : c.arguments)
            argv.push_back(const_cast<char*>(argument));
        const ServiceSwitches switches(static_cast<int>(argv.size()), argv.data());
        SCOPED_TRACE(c.arguments.front());
        EXPECT_TRUE(switches.valid);
        EXPECT_EQ(switches.mode, c.mode);
        EXPECT_EQ(switches.fromNsis, c.fromNsis);
        EXPECT_TRUE(switches.executablePath.endsWith(QLatin1String("/clientservice_program")));
    }
    const ServiceSwitches none(0, nullptr);
    EXPECT_FALSE(none.valid);
    EXPECT_EQ(none.mode, kServiceModeNone);
}

TEST(BinaryVersionTag, ReadsOneValueOrSaysWhyNot)
{
    VelmarTest::ScopedMachineRoot root;
    const std::string text = root.at("text.exe");
    std::ofstream(text) << "no version here";
    struct Case {
        std::string path;
        QString tag;
        bool found;
        QString value;
        QString logged;
    };
    const Case cases[] = {
        {SERVICE_PROGRAM, QStringLiteral("OriginalFilename"), true, QStringLiteral("VelmarClientService.exe"), {}},
        {SERVICE_PROGRAM, QStringLiteral("escalationprotocolversion"), true, QStringLiteral("2"), {}},
        {text, QStringLiteral("OriginalFilename"), false, {},
         QStringLiteral("Couldn't load binary (GetFileVersionInfoSize) from: %1 ; 1813").arg(QString::fromStdString(text))},
        {SERVICE_PROGRAM, QStringLiteral("CompanyName"), false, {},
         QStringLiteral("Couldn't load binary version data (VerQueryValue, value: CompanyName) from: ")},
        {SERVICE_PROGRAM, QString(129, QLatin1Char('k')), false, {}, QStringLiteral("Invalid tagName length ; 129")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag.toStdString());
        LogLines log;
        QString value;
        EXPECT_EQ(Velmar::Escalation::GetBinaryVersionTag(QString::fromStdString(c.path), c.tag, value), c.found);
        EXPECT_EQ(value, c.value);
        const QStringList lines = log.take();
        if (c.logged.isEmpty())
            EXPECT_TRUE(lines.isEmpty());
        else
            EXPECT_TRUE(lines.size() == 1 && lines[0].startsWith(c.logged)) << lines.join('\n').toStdString();
    }
    // 128 characters are still asked for.
    QString value;
    LogLines log;
    EXPECT_FALSE(Velmar::Escalation::GetBinaryVersionTag(SERVICE_PROGRAM, QString(128, QLatin1Char('k')), value));
    EXPECT_TRUE(log.contains(QStringLiteral("VerQueryValue")));
}

class InstallTool : public ::testing::Test {
protected:
    QString installLog() const { return mMachine.log(QStringLiteral("VelmarClientService_InstallTool_Log")); }

    ServiceMachine mMachine;
};

TEST_F(InstallTool, InstallsChecksReportsAndRemoves)
{
    ASSERT_EQ(mMachine.run({QStringLiteral("/install")}), 1);
    oslayer::QUERY_SERVICE_CONFIGW config;
    std::u16string sddl;
    ASSERT_TRUE(mMachine.config(config, sddl));
    EXPECT_EQ(QString::fromStdU16String(config.lpBinaryPathName),
              QStringLiteral("\"%1\"").arg(QString::fromStdString(mMachine.program())));
    EXPECT_EQ(config.dwStartType, oslayer::SERVICE_DEMAND_START);
    EXPECT_EQ(config.dwServiceType, oslayer::SERVICE_WIN32_OWN_PROCESS);
    EXPECT_EQ(config.lpServiceStartName, u"LocalSystem");
    EXPECT_EQ(config.lpDisplayName, u"Velmar Client Service");
    EXPECT_TRUE(QString::fromStdU16String(sddl).endsWith(QLatin1String("(A;;RPWPCR;;;BU)")));
    EXPECT_TRUE(installLog().contains(QLatin1String("Install mode.")));
    EXPECT_TRUE(installLog().contains(QLatin1String("Velmar Client Service Installed: false Running: false")));

    // Again: the entry is there already, the DACL is left as it is.
    ASSERT_EQ(mMachine.run({QStringLiteral("/install")}), 1);
    std::u16string again;
    ASSERT_TRUE(mMachine.config(config, again));
    EXPECT_EQ(again, sddl);
    EXPECT_TRUE(installLog().contains(QLatin1String("DACL already contained the right entry.")));

    ASSERT_EQ(mMachine.run({QStringLiteral("/config")}), 1);
    for (const char* line : {"Display Name: Velmar Client Service", "Logon User Name: LocalSystem", "BinPath: \""})
        EXPECT_TRUE(installLog().contains(QLatin1String(line))) << line;

    ASSERT_EQ(mMachine.run({QStringLiteral("/uninstall")}), 1);
    EXPECT_FALSE(mMachine.config(config, sddl));
    ASSERT_EQ(mMachine.run({QStringLiteral("/nsisuninstall")}), 0);
    EXPECT_TRUE(installLog().contains(QLatin1String("Running from NSIS.")));
    EXPECT_TRUE(installLog().contains(QLatin1String("Velmar Client Service not installed.")));
}

TEST_F(InstallTool, UpdatesTheBinaryPathOnlyForAnotherFile)
{
    struct Case {
        const char* label;
        QString registered;
        bool updated;
    };
    QString lowered = QString::fromStdString(mMachine.program());
    const QString root = QString::fromStdString(mMachine.root().path());
    lowered = root + lowered.mid(root.size()).toLower();
    const Case cases[] = {
        {"the same file in other capitals", QLatin1Char('"') + lowered + QLatin1Char('"'), false},
        {"another file", QStringLiteral("\"%1/C/old/VelmarClientService.exe\"").arg(root), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        {
            const oslayer::SC_HANDLE manager = oslayer::OpenSCManagerW(u"", u"", oslayer::SC_MANAGER_ALL_ACCESS);
            const oslayer::SC_HANDLE service = oslayer::CreateServiceW(
                manager, u"Velmar Client Service", u"Velmar Client Service", oslayer::SERVICE_ALL_ACCESS,
                oslayer::SERVICE_WIN32_OWN_PROCESS, oslayer::SERVICE_DEMAND_START, oslayer::SERVICE_ERROR_NORMAL,
                c.registered.toStdU16String(), u"");
            ASSERT_TRUE(service);
        }
        ASSERT_EQ(mMachine.run({QStringLiteral("/install")}), 1);
        oslayer::QUERY_SERVICE_CONFIGW config;
        std::u16string sddl;
        ASSERT_TRUE(mMachine.config(config, sddl));
        EXPECT_EQ(QString::fromStdU16String(config.lpBinaryPathName),
                  c.updated ? QStringLiteral("\"%1\"").arg(QString::fromStdString(mMachine.program())) : c.registered);
        EXPECT_EQ(installLog().contains(QLatin1String("Service bin path config updated.")), c.updated);
        // The DACL is checked either way.
        EXPECT_TRUE(QString::fromStdU16String(sddl).endsWith(QLatin1String("(A;;RPWPCR;;;BU)")));
        ASSERT_EQ(mMachine.run({QStringLiteral("/uninstall")}), 1);
        QFile::remove(QString::fromStdString(mMachine.root().at("C/ProgramData/Velmar/ServiceLogs/"))
                      + QStringLiteral("VelmarClientService_InstallTool_Log.txt"));
    }
}

TEST_F(InstallTool, RefusesAProgramThatOthersCanReplace)
{
    const std::string open = VelmarTest::makeSharedTempDir() + "/open";
    ::mkdir(open.c_str(), 0777);
    ::chmod(open.c_str(), 0777);
    const std::string program =
        ClientServiceTest::copyProgram(mMachine.program(), open + "/VelmarClientService.exe");
    EXPECT_EQ(mMachine.run({QStringLiteral("/install")}, {}, program), 0);
    oslayer::QUERY_SERVICE_CONFIGW config;
    std::u16string sddl;
    EXPECT_FALSE(mMachine.config(config, sddl));
    EXPECT_TRUE(installLog().contains(QLatin1String("Refusing to register")));
}

class PlainProgram : public InstallTool {};

TEST_F(PlainProgram, EndsAtOnceWithoutCallerOrWhileAnotherRuns)
{
    // (A start without any argument, not even the program's name, cannot be made here: the
    // kernel gives such a program an empty name. The switch value's own case covers it.)
    {
        // Another instance holds the key: 0 before any log line.
        oslayer::HMUTEX instance = oslayer::CreateMutexA(false, "VelmarClientService");
        ASSERT_EQ(oslayer::WaitForSingleObject(instance, 0), oslayer::WAIT_OBJECT_0);
        EXPECT_EQ(mMachine.run({}), 0);
        EXPECT_FALSE(mMachine.logExists());
        oslayer::ReleaseMutex(instance);
        oslayer::CloseHandle(instance);
    }
    // Alone, but without "-args:": no caller, no event loop.
    EXPECT_EQ(mMachine.run({}), 0);
    EXPECT_TRUE(mMachine.log().contains(QLatin1String("Failed to determine caller process ID.")));
    EXPECT_TRUE(mMachine.log().contains(QLatin1String("Velmar Client Service: Running as normal executable.")));
}

// The seat's user (nobody) holding the name of the program's instance key in its own folder keeps
// no instance of root's from running.
TEST_F(PlainProgram, TheSeatsUserHoldsNoInstanceKeyOfRoots)
{
    ASSERT_EQ(::geteuid(), 0u) << "needs root, as the service runs";
    VelmarTest::ForkedHolder holder([](const VelmarTest::ForkedHolder::Keep& keep) {
        const bool dropped = ::setgid(VelmarTest::nobodyGid()) == 0 && ::setuid(VelmarTest::nobodyUid()) == 0;
        oslayer::HMUTEX held = dropped ? oslayer::CreateMutexA(false, "VelmarClientService") : nullptr;
        keep(held && oslayer::WaitForSingleObject(held, 0) == oslayer::WAIT_OBJECT_0);
    });
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(mMachine.run({}, {QStringLiteral("VELMAR_INTERACTIVE_USER=nobody")}), 0);
    EXPECT_TRUE(mMachine.log().contains(QLatin1String("Failed to determine caller process ID.")))
        << "the seat's user kept root's instance from running";
}

TEST_F(PlainProgram, ALaunchMarkerHandsTheProgramToTheDispatcherWhateverItsSwitches)
{
    const QString marker = QStringLiteral("VELMAR_SERVICE_NAME=Velmar Client Service");
    // Without a registration there is no manager to connect to.
    EXPECT_TRUE(oslayer::ExitCodeEquals(mMachine.run({QStringLiteral("/install")}, {marker}), 1063));
    QString log = mMachine.log(QStringLiteral("VelmarClientService_InstallTool_Log"));
    EXPECT_TRUE(log.contains(QLatin1String("Velmar Client Service: Running as service.")));
    EXPECT_TRUE(log.contains(QLatin1String("Failed to start Service Control Dispatcher.  LastError: 1063")));

    // Registered, the service runs (without a caller, it stops at once) and the program ends with 1.
    ASSERT_EQ(mMachine.run({QStringLiteral("/install")}), 1);
    EXPECT_EQ(mMachine.run({QStringLiteral("/uninstall")}, {marker}), 1);
    log = mMachine.log(QStringLiteral("VelmarClientService_InstallTool_Log"));
    EXPECT_TRUE(log.contains(QLatin1String("Service stopped")));
    EXPECT_FALSE(log.contains(QLatin1String("Uninstall mode.")));
}

TEST_F(PlainProgram, ALinkPlantedForTheLogFolderIsNeverFollowed)
{
    const std::string target = VelmarTest::makeSharedTempDir() + "/elsewhere";
    ::mkdir(target.c_str(), 0755);
    oslayer::CreateDirectories(mMachine.root().at("C/ProgramData/Velmar"), 0755);
    ASSERT_EQ(::symlink(target.c_str(), mMachine.root().at("C/ProgramData/Velmar/ServiceLogs").c_str()), 0);
    EXPECT_EQ(mMachine.run({}), 0);
    EXPECT_TRUE(QDir(QString::fromStdString(target)).isEmpty());
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(PlainProgram, SwitchesTheRestrictedAccessMode)
{
    const std::string flag = mMachine.root().at("C/ProgramData/Velmar/RestrictedAccessMode");
    EXPECT_EQ(mMachine.run({QStringLiteral("/enableRestrictedAccessMode")}), 1);
    std::ifstream in(flag);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "restrictedaccessmode=enabled");
    EXPECT_EQ(text.size(), 28u);
    EXPECT_TRUE(mMachine.log(QStringLiteral("VelmarClientService_RestrictedAccessMode_Log"))
                    .contains(QLatin1String("Velmar Client Service Enable restricted access Mode")));
    EXPECT_EQ(mMachine.run({QStringLiteral("/disableRestrictedAccessMode")}), 1);
}

} // namespace
