// The installed client's start: its switches in their order, its folder, the offline start after
// a cancelled update, the road under a compatibility layer, and the web-helper service under
// /NoLaunch. The build's recorder program stands in for the client and tells how it was started.

#include "RecorderFixture.h"
#include "ServiceDoubleSupport.h"
#include "tests/thinsetup/support/ThinSetupTestSupport.h"

#include "ThinSetup/controllers/UpdateController.h"
#include "ThinSetup/util/VelmarInstallDetails.h"
#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"
#include "oslayer/Registry.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Velmar::ThinSetup;
using Strings = std::vector<std::string>;

namespace {

const std::u16string kLayers = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";

// A client folder holding the recorder as "Velmar.exe", and the setup's flow worker pointed at it
// through /InstallPath.
class ClientMachine {
public:
    explicit ClientMachine(const Strings& arguments = {})
    {
        EXPECT_TRUE(m_dir.isValid());
        m_folder = QDir(m_dir.path()).canonicalPath() + QStringLiteral("/Velmar");
        QDir().mkpath(m_folder);
        m_client = VelmarTest::RecorderCopy::place((m_folder + QStringLiteral("/Velmar.exe")).toStdString());
        Strings all = {"/InstallPath:" + m_folder.toStdString()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        m_switches = ThinSetupTest::switches(all);
        m_details = std::make_unique<VelmarInstallDetails>(m_switches.get());
        m_controller = std::make_unique<UpdateController>(m_details.get(), m_switches.get());
    }

    UpdateController& controller() { return *m_controller; }
    const VelmarTest::RecorderCopy& client() const { return m_client; }
    QString folder() const { return m_folder; }
    QString path(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }

    // The one run of the client that `launch` makes.
    VelmarTest::RecorderRun launchOnce(const std::function<ThinSetupError()>& launch)
    {
        const ThinSetupError error = launch();
        EXPECT_TRUE(error.isNoError()) << error.toString().toStdString();
        EXPECT_TRUE(m_client.waitForRuns(1));
        const std::vector<VelmarTest::RecorderRun> runs = m_client.runs();
        EXPECT_EQ(runs.size(), 1u);
        return runs.empty() ? VelmarTest::RecorderRun() : runs.front();
    }

private:
    QTemporaryDir m_dir;
    QString m_folder;
    VelmarTest::RecorderCopy m_client;
    std::unique_ptr<ThinSetupArgsParser> m_switches;
    std::unique_ptr<VelmarInstallDetails> m_details;
    std::unique_ptr<UpdateController> m_controller;
};

void writeLayer(const std::u16string& name)
{
    oslayer::RegKey key;
    ASSERT_EQ(oslayer::RegCreateKeyExW(oslayer::HKEY_CURRENT_USER, kLayers, 0, 0, oslayer::KEY_ALL_ACCESS, key,
                                       nullptr),
              oslayer::ERROR_SUCCESS);
    const std::u16string layer = u"~ WIN7RTM";
    ASSERT_EQ(oslayer::RegSetValueExW(key, name, 0, oslayer::REG_SZ, layer.c_str(),
                                      oslayer::DWORD((layer.size() + 1) * sizeof(char16_t))),
              oslayer::ERROR_SUCCESS);
}

bool layerPresent(const std::u16string& name)
{
    oslayer::RegKey key;
    return oslayer::RegOpenKeyExW(oslayer::HKEY_CURRENT_USER, kLayers, 0, oslayer::KEY_READ, key)
               == oslayer::ERROR_SUCCESS
           && oslayer::RegQueryValueExW(key, name, nullptr, nullptr, nullptr) == oslayer::ERROR_SUCCESS;
}

std::u16string ownPath()
{
    char buffer[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return QString::fromLocal8Bit(buffer, int(n > 0 ? n : 0)).toStdU16String();
}

// The client's switches, in order, for each kind of end of a run; the client runs in its folder.
TEST(ClientLaunch, SwitchesInTheirOrderForEachEndOfARun)
{
    struct Case {
        const char* what;
        Strings switches;
        QString themeId;
        QString zipName;
        bool newInstall;
        int offline;
        Strings expected;
    };
    const Case cases[] = {
        {"first install", {"-Extra:1", "/Silent"}, "X", "", true, 0,
         {"/noUpdate", "/ThemeID:X", "-Extra:1", "/Silent", "/Installed:10.5.86.45038"}},
        {"update of an installed client", {"-Extra:1"}, "", "", false, 0, {"/noUpdate", "-Extra:1"}},
        {"cancelled update", {}, "", "", false, 1, {"/noUpdate", "/StartOffline"}},
        {"branded content", {}, "T", "/kit/content.zip", false, 0,
         {"/noUpdate", "/ThemeID:T", "/contentLocation:/kit/content.zip"}},
    };
    for (const Case& c : cases) {
        VelmarTest::ScopedMachineRoot root;
        ClientMachine machine(c.switches);
        machine.controller().isNewInstall = c.newInstall;
        machine.controller().availableUpdate.version = QStringLiteral("10.5.86.45038");
        ThinSetupConfig branding;
        branding.themeId = c.themeId;
        branding.zipName = c.zipName;
        const VelmarTest::RecorderRun run =
            machine.launchOnce([&] { return machine.controller().launchVelmar(branding, c.offline); });
        EXPECT_EQ(run.args, c.expected) << c.what;
        EXPECT_EQ(run.cwd, machine.folder().toStdString()) << c.what;
        EXPECT_EQ(run.exe, machine.client().path()) << c.what;
    }
}

// A first install without a target version has nothing to tell the client.
TEST(ClientLaunch, NoInstalledSwitchWithoutATargetVersion)
{
    VelmarTest::ScopedMachineRoot root;
    ClientMachine machine;
    machine.controller().isNewInstall = true;
    const VelmarTest::RecorderRun run =
        machine.launchOnce([&] { return machine.controller().launchVelmar(ThinSetupConfig(), 0); });
    EXPECT_EQ(run.args, Strings {"/noUpdate"});
}

// The content list beside the branding file goes to the client by its absolute path, only when
// it is there.
TEST(ClientLaunch, ContentIdsBesideTheSetupConfig)
{
    for (const bool present : {true, false}) {
        VelmarTest::ScopedMachineRoot root;
        QTemporaryDir kit;
        const QString kitFolder = QDir(kit.path()).canonicalPath();
        QFile(kitFolder + QStringLiteral("/branding.json")).open(QIODevice::WriteOnly);
        if (present)
            QFile(kitFolder + QStringLiteral("/installerdata.xml")).open(QIODevice::WriteOnly);
        // Given with a detour through the folder, which the switch's text keeps.
        ClientMachine machine({"/SetupConfig:" + kitFolder.toStdString() + "/./branding.json"});
        const VelmarTest::RecorderRun run =
            machine.launchOnce([&] { return machine.controller().launchVelmar(ThinSetupConfig(), 0); });
        const Strings expected = present ? Strings {"/noUpdate", "/contentIds:" + kitFolder.toStdString()
                                                                     + "/installerdata.xml"}
                                         : Strings {"/noUpdate"};
        EXPECT_EQ(run.args, expected) << present;
    }
}

// Under a compatibility layer the client goes through the privileged service; without one to
// take it, the client is started directly, still with the restart switch and without /noUpdate.
// The layer entries of the product's executables are gone before it starts. A setup restarted
// for the layer (/CompatModeRestart) or handed off takes the normal road.
TEST(ClientLaunch, UnderACompatibilityLayer)
{
    const std::u16string clientEntry = u"C:\\Program Files (x86)\\Velmar\\Velmar.exe";
    struct Case {
        Strings switches;
        Strings expected;
    };
    const Case cases[] = {
        {{"-Extra:1"}, {"-Extra:1", "/CompatModeRestart"}},
        {{"/CompatModeRestart"}, {"/noUpdate"}},
        {{"/Handoff"}, {"/noUpdate"}},
    };
    for (const Case& c : cases) {
        VelmarTest::ScopedMachineRoot root;
        writeLayer(ownPath());
        writeLayer(clientEntry);
        ClientMachine machine(c.switches);
        ThinSetupTest::LogRecorder log;
        const VelmarTest::RecorderRun run =
            machine.launchOnce([&] { return machine.controller().launchVelmar(ThinSetupConfig(), 0); });
        EXPECT_EQ(run.args, c.expected) << c.switches.front();
        EXPECT_FALSE(layerPresent(clientEntry));
        // The setup's own entry is not one of the product's executables here.
        EXPECT_TRUE(layerPresent(ownPath()));
        const bool throughService = c.expected.back() == "/CompatModeRestart";
        EXPECT_EQ(log.count(Velmar::Services::LogError, QStringLiteral("Unable to launch Velmar using service.")),
                  throughService ? 1 : 0);
    }
}

// A client that cannot be started is the launcher's error with the launch's own note.
TEST(ClientLaunch, AMissingClientIsALaunchError)
{
    VelmarTest::ScopedMachineRoot root;
    ClientMachine machine;
    QFile::remove(QString::fromStdString(machine.client().path()));
    ThinSetupTest::LogRecorder log;
    const ThinSetupError error = machine.controller().launchVelmar(ThinSetupConfig(), 0);
    EXPECT_EQ(error.type, ThinSetupError::kLaunchExecutableFailed);
    ASSERT_FALSE(error.contexts.isEmpty());
    EXPECT_EQ(error.contexts.last()->message, QStringLiteral("Unable to launch Velmar."));
    EXPECT_EQ(log.count(Velmar::Services::LogError, QStringLiteral("Unable to launch Velmar.")), 1);
}

// nobody installed the client into a new folder of its own, which the registry names for every
// account, then put its own program in that folder's place. daemon's run of the setup starts
// nothing from a folder that another account can change: the launch's error, with one line that
// says why. nobody's own run still starts its program.
TEST(ClientLaunch, AProgramInAFolderOfAnotherAccountIsNotStarted)
{
    VelmarTest::ScopedMachineRoot root;
    const passwd* daemon = ::getpwnam("daemon");
    ASSERT_NE(daemon, nullptr);
    const uid_t daemonUid = daemon->pw_uid;
    const gid_t daemonGid = daemon->pw_gid;
    const std::string mine = VelmarTest::makeSharedTempDir() + "/mine";
    ASSERT_EQ(::mkdir(mine.c_str(), 0755), 0);
    ASSERT_EQ(::chown(mine.c_str(), VelmarTest::nobodyUid(), VelmarTest::nobodyGid()), 0);
    // What root's install left: the folder root's, nobody's parent above it.
    const std::string installed = mine + "/Velmar";
    VelmarTest::RecorderCopy::place(installed + "/Velmar.exe");
    // nobody's swap; its program records in a file that every run may append to.
    const std::string program = mine + "/Velmar/Velmar.exe";
    ASSERT_EQ(VelmarTest::runAsNobody([&] {
                  return ::rename(installed.c_str(), (mine + "/Velmar.root").c_str()) == 0 &&
                                 ::mkdir(installed.c_str(), 0755) == 0
                             ? 0
                             : 1;
              }),
              0);
    const VelmarTest::RecorderCopy nobodys = VelmarTest::RecorderCopy::place(program);
    std::ofstream(program + ".record").flush();
    ASSERT_EQ(::chmod((program + ".record").c_str(), 0666), 0);
    for (const std::string& owned : {installed, program, program + ".record"})
        ASSERT_EQ(::chown(owned.c_str(), VelmarTest::nobodyUid(), VelmarTest::nobodyGid()), 0);

    // The setup's end of a run for the account it runs as: the error and the lines that say why.
    const auto launch = [&] {
        const std::unique_ptr<ThinSetupArgsParser> switches = ThinSetupTest::switches({"/InstallPath:" + installed});
        VelmarInstallDetails details(switches.get());
        UpdateController controller(&details, switches.get());
        ThinSetupTest::LogRecorder log;
        const ThinSetupError error = controller.launchVelmar(ThinSetupConfig(), 0);
        int refusals = 0;
        for (const QString& line : log.messages(Velmar::Services::LogError))
            refusals += line.startsWith(QStringLiteral("Refusing to launch a program that another account could "
                                                       "change.  Executable: ") + QString::fromStdString(program));
        return std::make_pair(error, refusals);
    };
    VelmarTest::expectPassInChild(
        [&] {
            const auto result = launch();
            EXPECT_EQ(result.first.type, ThinSetupError::kLaunchExecutableFailed);
            EXPECT_EQ(result.first.code, static_cast<qint32>(oslayer::ERROR_ACCESS_DENIED));
            EXPECT_EQ(result.second, 1);
        },
        daemonUid, daemonGid);
    EXPECT_TRUE(nobodys.runs().empty());

    VelmarTest::expectPassInChild([&] { EXPECT_TRUE(launch().first.isNoError()); }, VelmarTest::nobodyUid(),
                                  VelmarTest::nobodyGid());
    ASSERT_TRUE(nobodys.waitForRuns(1));
    EXPECT_EQ(nobodys.runs().front().uid, VelmarTest::nobodyUid());
}

// /NoLaunch starts the web-helper service through the service control manager, without
// "/overrideSetting", only while the localhost responder is enabled.
TEST(ClientLaunch, WebHelperOnlyWhenTheResponderIsEnabled)
{
    const QString helper = QStringLiteral("Velmar Web Helper Service");
    for (const bool enabled : {false, true}) {
        EscalationTest::ServiceMachine services;
        services.registerDouble(helper);
        Velmar::Services::SettingsManager::init(QString());
        Velmar::Services::writeSetting(Velmar::Services::SETTING_LOCALHOSTRESPONDERENABLED,
                                       Velmar::Services::Variant(enabled));
        ClientMachine machine({"/NoLaunch"});
        ThinSetupTest::LogRecorder log;
        machine.controller().launchWebHelperService();
        if (enabled) {
            // The start waits until the service runs, which it reports after its arguments.
            EXPECT_EQ(log.count(Velmar::Services::LogEvent, QStringLiteral("Web Helper Service started.")), 1);
            const QStringList started = services.logLines(QStringLiteral("START_ARGS"));
            ASSERT_EQ(started.size(), 1);
            EXPECT_FALSE(started.front().contains(QStringLiteral("overrideSetting"))) << started.front().toStdString();
        } else {
            EXPECT_EQ(services.servicePid(helper), 0u);
            EXPECT_TRUE(services.log().isEmpty());
        }
        EXPECT_TRUE(machine.client().runs().empty());
        Velmar::Services::SettingsManager::free();
    }
}

} // namespace
