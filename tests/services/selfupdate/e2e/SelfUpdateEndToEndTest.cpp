// The background self-update end to end: version A installed by the silent setup on a fresh
// machine, the self-update service run by the ordinary user stages the platform's version B into
// the SelfUpdate folder, and the setup, run again silently, takes the staged data without
// downloading anything.

#include "thinsetup/e2e/EndToEndSupport.h"

#include "services/connection/ConnectionStatesService.h"
#include "services/debug/DebugService.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/source/io/UnpackService.h"
#include "services/platform/PlatformServiceIdentity.h"
#include "services/network/GlobalConnectionStateMonitor.h"
#include "services/rest/RestAuthenticationFailureNotifier.h"
#include "services/selfupdate/SelfUpdateService.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include "ConnectionTestSupport.h"
#include "helpers/FreshProcess.h"

#include <QCoreApplication>

#include <climits>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace EndToEndTest;
using Velmar::Services::SelfUpdateService;

namespace {

const QString kVersionB = QStringLiteral("10.5.87.3");

class SelfUpdateEndToEnd : public EndToEnd {
protected:
    void SetUp() override
    {
        // The child that runs the service has no machine of its own: it uses the parent's.
        if (!VelmarTest::inFreshProcess())
            EndToEnd::SetUp();
    }
    void TearDown() override
    {
        if (!VelmarTest::inFreshProcess())
            EndToEnd::TearDown();
    }

    // Version A (the build's own) installed by the silent setup, as a user does on a new machine.
    void installA()
    {
        usePackage();
        ASSERT_TRUE(machine->allowSudo());
        const int code = machine->runSetup({QStringLiteral("/Silent")});
        machine->removeSudo();
        ASSERT_EQ(code, 0) << logs(*machine);
        packageA = platform.release().packagePath.toStdString();
    }

    // The platform offers B; the self-update service, in a process of the ordinary user, stages it.
    // The SelfUpdate folder it used.
    std::string stageB(const VelmarTest::PackageOptions& options)
    {
        VelmarTest::PlatformRelease release = platform.release();
        release.version = options.version;
        release.packagePath =
            QString::fromStdString(VelmarTest::buildPackage(folder + "/package-" + options.version.toStdString(), options));
        EXPECT_FALSE(release.packagePath.isEmpty());
        platform.setRelease(release);

        char self[PATH_MAX] = {};
        EXPECT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
        const std::string out = folder + "/service-out";
        QDir().mkpath(QString::fromStdString(out + "/machine-root"));
        ::chown(out.c_str(), machine->uid(), machine->gid());
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string command =
            "VELMAR_TEST_FRESH_PROCESS=1 VELMAR_TEST_OUT='" + out + "' VELMAR_MACHINE_ROOT='" + machine->root() +
            "' HOME='" + machine->at("C/Users/" + machine->user()) + "' USER=" + machine->user() +
            " SELFUPDATE_OFFER='" + options.version.toStdString() + "' SELFUPDATE_QUERY_URL='" +
            platform.updateUrlTemplate().toStdString() + "' SELFUPDATE_RESULT='" + out + "/work' setpriv --reuid=" +
            std::to_string(machine->uid()) + " --regid=" + std::to_string(machine->gid()) + " --clear-groups -- '" +
            self + "' --gtest_filter=" + info->test_suite_name() + "." + info->name() + " 2>&1";
        int code = -1;
        const std::string output = VelmarTest::runShell(command, &code);
        EXPECT_EQ(code, 0) << output;
        std::string work = fileText(out + "/work");
        EXPECT_FALSE(work.empty()) << output;
        return work;
    }

    // The installed files, each byte-equal to `zip`'s entry. An update that fails leaves the old
    // install whole, the web helper's program included: it goes only once the new files are in.
    void expectInstallEquals(const std::string& zip)
    {
        for (const std::string& entry : VelmarTest::packageEntries(zip)) {
            if (entry == "winhttp.dll")
                continue;
            SCOPED_TRACE(entry);
            EXPECT_EQ(VelmarTest::differenceFromPackage(zip, entry, machine->installFolder() + "/" + entry), "");
        }
    }

    // The setup's log files written since `mark` (a file the test touched), whole.
    std::string logsSince(const std::string& mark) const
    {
        return VelmarTest::runShell("find '" + machine->root() + "' -name 'ThinSetup*_Log*' -newer '" + mark +
                                    "' -exec sh -c 'echo \"--- $1\"; cut -c1-400 \"$1\"' _ {} \\;");
    }
    // Runs the setup (the copy, or `program`) silently to its end; its code.
    int applyStaged(std::string& runLogs, const std::string& program = {})
    {
        const std::string mark = folder + "/run-mark";
        std::remove(mark.c_str());
        std::ofstream(mark) << "mark";
        VelmarTest::SetupRun run(*machine, {QStringLiteral("/Silent")}, program);
        const int code = run.wait(FreshMachine::kHandOffRunTimeoutMs) < 0 ? -1 : run.lastSetupCode();
        runLogs = logsSince(mark);
        return code;
    }

    std::string packageA;
};

// The child's side: the service as the client runs it, until B is ready to install.
void runServiceUntilReady()
{
    using namespace Velmar::Services;
    // As in the client: its name names the data folder; the settings and network services first.
    QCoreApplication::setApplicationName(QStringLiteral("Velmar"));
    SettingsManager::init(QString());
    PlatformService::init();
    Network::GlobalConnectionStateMonitor::init();
    Connection::ConnectionStatesService::init();
    RestAuthenticationFailureNotifier::init();
    DebugService::init();
    Velmar::Downloader::DownloadService::init();
    Velmar::Downloader::UnpackService::init();
    writeSetting(SETTING_UpdateURL, Variant(QString::fromLocal8Bit(std::getenv("SELFUPDATE_QUERY_URL"))));
    const QString offered = QString::fromLocal8Bit(std::getenv("SELFUPDATE_OFFER"));
    SelfUpdateService* service = SelfUpdateService::instance();
    ASSERT_NE(service, nullptr);
    bool ready = false;
    QObject::connect(service, &SelfUpdateService::updateReadyToInstall, service,
                     [&](const AvailableUpdate& update) { ready = update.version == offered; });
    service->checkForUpdate();
    EXPECT_TRUE(ConnectionTest::waitUntil([&] { return ready; }, 180000));
    QFile result(QString::fromLocal8Bit(std::getenv("SELFUPDATE_RESULT")));
    if (result.open(QIODevice::WriteOnly))
        result.write(QFile::encodeName(service->workingPath()));
    result.close();
    SelfUpdateService::release();
    Velmar::Downloader::UnpackService::release();
    Velmar::Downloader::DownloadService::release();
}

// A installed, then the service, run by the ordinary user, stages B from the platform with the
// files, manifest and CRC map the setup reads. B's setup lacks the maker's signature: the setup
// verifies the staged data, finds it must hand off to B's setup, and refuses to start it (19),
// leaving A as it was and downloading nothing itself. Then the installed setup meets a changed
// staged file (15), an unsigned staged client (19) and a sound B, which it applies (0).
TEST_F(SelfUpdateEndToEnd, TheUserServiceStagesBAndTheSetupAppliesOrRefusesIt)
{
    if (VelmarTest::inFreshProcess())
        return runServiceUntilReady();
    ASSERT_TRUE(VelmarTest::haveProgram("setpriv"));
    installA();
    if (HasFatalFailure())
        return;

    VelmarTest::PackageOptions b;
    b.version = kVersionB;
    b.unsignedSetup = true;
    const int gets = platform.requests(Route::Package).size();
    const std::string work = stageB(b);
    ASSERT_FALSE(work.empty());
    EXPECT_GT(platform.requests(Route::Package).size(), gets);
    const std::string zipB = platform.release().packagePath.toStdString();
    const std::string manifest = work + "stagedupdate.json";
    EXPECT_EQ(fileText(manifest),
              "{\n    \"stagedUpdate\": {\n        \"version\": \"" + kVersionB.toStdString() + "\"\n    }\n}\n");
    int code = -1;
    VelmarTest::runShell("python3 -m json.tool '" + manifest + "' >/dev/null 2>&1", &code);
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(manifest + ".temp")));
    EXPECT_EQ(VelmarTest::runShell("d=$(mktemp -d) && unzip -q -d \"$d\" '" + zipB + "' && diff -r \"$d\" '" + work +
                                   "Staged' 2>&1; rm -rf \"$d\""),
              "");
    // The service's files are the user's.
    struct stat st {};
    ASSERT_EQ(::stat(manifest.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, machine->uid());
    ASSERT_EQ(::stat((work + "map.crc").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, machine->uid());

    const int packageGets = platform.requests(Route::Package).size();
    ASSERT_TRUE(machine->allowSudo());
    std::string runLogs;
    const int result = applyStaged(runLogs);
    machine->removeSudo();
    EXPECT_EQ(result, 19) << runLogs;
    EXPECT_NE(runLogs.find("Found staged update data for version: " + kVersionB.toStdString()), std::string::npos);
    const size_t refusal = runLogs.find("Refusing to launch a program without a valid signature.  Executable: ");
    ASSERT_NE(refusal, std::string::npos);
    // B's setup is started from the account's own copy of it, so that copy is what was refused.
    const std::string handoffCopy = "/AppData/Local/Velmar/Handoff/VelmarThinSetupInternal.exe";
    EXPECT_NE(runLogs.substr(refusal, runLogs.find('\n', refusal) - refusal).find(handoffCopy), std::string::npos)
        << runLogs;
    EXPECT_EQ(VelmarTest::differenceFromPackage(zipB, "VelmarThinSetupInternal.exe",
                                                machine->at("C/Users/" + machine->user() + handoffCopy)),
              "");
    EXPECT_EQ(platform.requests(Route::Package).size(), packageGets) << "the setup downloaded the package itself";
    expectInstallEquals(packageA);

    // The road through the installed setup, which hands off to each staged setup. A sound B is
    // staged once and kept: first with a staged file changed after the service checked it, its
    // size kept, which the hand-off copy refuses (15), dropping the manifest so that the next check
    // stages afresh; last, restored as the service left it (with the user's own list of the
    // package's files, which a later staging replaces), applied.
    VelmarTest::PackageOptions sound;
    sound.version = QStringLiteral("10.5.87.6");
    const std::string soundWork = stageB(sound);
    ASSERT_FALSE(soundWork.empty());
    const VelmarTest::PlatformRelease soundRelease = platform.release();
    const std::string kept = folder + "/staged-sound";
    ASSERT_EQ(VelmarTest::runShell("cp -a '" + soundWork + "' '" + kept + "' 2>&1"), "");
    const std::string list = machine->at("C/Users/" + machine->user() + "/AppData/Local/Velmar/StagedUpdate/files.sha256");
    ASSERT_EQ(VelmarTest::runShell("cp -a '" + list + "' '" + kept + ".sha256' 2>&1"), "");
    {
        std::fstream dll(soundWork + "Staged/VelmarClient.dll", std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(dll.is_open());
        dll.seekg(64);
        const char c = static_cast<char>(dll.get());
        dll.seekp(64);
        dll.put(static_cast<char>(c ^ 0x5a));
    }
    ASSERT_TRUE(machine->allowSudo());
    const std::string installed = machine->installFolder() + "/VelmarThinSetupInternal.exe";
    EXPECT_EQ(applyStaged(runLogs, installed), 15) << runLogs;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(soundWork + "stagedupdate.json"))) << runLogs;
    expectInstallEquals(packageA);

    // A staged client without the maker's signature: 19, A kept.
    VelmarTest::PackageOptions unsignedClient;
    unsignedClient.version = QStringLiteral("10.5.87.5");
    unsignedClient.unsignedClient = true;
    ASSERT_FALSE(stageB(unsignedClient).empty());
    EXPECT_EQ(applyStaged(runLogs, installed), 19) << runLogs;
    expectInstallEquals(packageA);

    // The sound B as the service staged it, offered again: applied from the staged data alone, and
    // the install is B.
    ASSERT_EQ(VelmarTest::runShell("rm -rf '" + soundWork + "' && cp -a '" + kept + "' '" + soundWork + "' && cp -a '" +
                                   kept + ".sha256' '" + list + "' 2>&1"),
              "");
    platform.setRelease(soundRelease);
    const int soundGets = platform.requests(Route::Package).size();
    EXPECT_EQ(applyStaged(runLogs, installed), 0) << runLogs;
    machine->removeSudo();
    EXPECT_EQ(platform.requests(Route::Package).size(), soundGets) << "the setup downloaded the package itself";
    expectInstallEquals(soundRelease.packagePath.toStdString());
}

} // namespace
