// The hand-off to a newer setup: when it is required, which setup is started (the staged one or a
// temporary copy of the running one) with which command line and in which folder, what it leaves
// behind (the circuit breaker's count, the stored choices), and that only the publisher's
// program is started.

#include "RecorderFixture.h"
#include "SigningFixtures.h"

#include "ThinSetup/controllers/UpdateController.h"
#include "ThinSetup/util/VelmarInstallDetails.h"
#include "helpers/FreshProcess.h"
#include "helpers/TestEnvironment.h"
#include "oslayer/ShellExecute.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Velmar::ThinSetup::ThinSetupError;
using Velmar::ThinSetup::UpdateController;
using Velmar::ThinSetup::VelmarInstallDetails;
using VelmarTest::RecorderCopy;

namespace {

const QString kTarget = QStringLiteral("10.5.86.45038");
const QString kOwn = QStringLiteral(OWN_VERSION);
const QString kSetupName = QStringLiteral("VelmarThinSetupInternal.exe");

void writeFile(const QString& path, const QByteArray& content = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
}

std::vector<std::string> versionEntries(const QString& version)
{
    return {"FileVersion=" + version.toStdString(), "ProductVersion=" + version.toStdString(),
            "OriginalFilename=VelmarThinSetupInternal.exe"};
}

// A machine root that trusts the build's signer, with the setup probe placed outside or inside a
// client's install folder.
class HandoffMachine {
public:
    explicit HandoffMachine(bool insideInstallFolder)
    {
        EXPECT_TRUE(VelmarTest::trustCertificate(root.path(), VelmarTest::developmentSigner().certificate));
        const VelmarInstallDetails details(nullptr);
        selfUpdate = details.getSelfUpdatePath();
        staged = details.getStagedUpdatePath();
        QDir().mkpath(staged);
        if (insideInstallFolder) {
            setupFolder = QString::fromStdString(root.at("C/Program Files (x86)/Velmar"));
            writeFile(setupFolder + QStringLiteral("/Velmar.exe"));
            installSwitch = QStringLiteral("/InstallPath:") + setupFolder;
        } else {
            setupFolder = QString::fromStdString(VelmarTest::makeTempDir("setup"));
        }
        QDir().mkpath(setupFolder);
        setup = setupFolder + QLatin1Char('/') + kSetupName;
        QFile::remove(setup);
        // A link, not a copy: the probe is large, and the hand-off copies it once more itself.
        if (::link(HANDOFF_PROBE, QFile::encodeName(setup).constData()) != 0)
            EXPECT_TRUE(QFile::copy(QStringLiteral(HANDOFF_PROBE), setup));
    }

    RecorderCopy stageSetup(const QString& version,
                            RecorderCopy::Signature signature = RecorderCopy::Signature::Development)
    {
        return RecorderCopy::place((staged + QLatin1Char('/') + kSetupName).toStdString(), signature,
                                   versionEntries(version));
    }

    RecorderCopy tempHandoffCopy() const
    {
        return RecorderCopy((selfUpdate + QStringLiteral("/TempHandoff/") + kSetupName).toStdString());
    }

    // The copy in the running account's own hand-off folder that the hand-off started; invalid when
    // there is none.
    RecorderCopy handedOffCopy() const
    {
        QDirIterator found(QString::fromStdString(root.at("C/Users")), {kSetupName}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (found.hasNext()) {
            const QString path = found.next();
            if (QFileInfo(path).dir().dirName() == QLatin1String("Handoff"))
                return RecorderCopy(path.toStdString());
        }
        return RecorderCopy();
    }

    // Runs the probe; its one line of output.
    QString run(const QString& mode, QStringList switches)
    {
        if (!installSwitch.isEmpty())
            switches.prepend(installSwitch);
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(setup, QStringList {mode, kTarget} + switches);
        EXPECT_TRUE(process.waitForFinished(60000));
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    VelmarTest::ScopedMachineRoot root;
    QString selfUpdate;
    QString staged;
    QString setupFolder;
    QString setup;
    QString installSwitch;
};

std::vector<std::string> strings(const QStringList& list)
{
    std::vector<std::string> out;
    for (const QString& text : list)
        out.push_back(text.toStdString());
    return out;
}

} // namespace

enum class Started { None, Staged, TempHandoff };

struct HandoffRow {
    const char* name;
    bool inside;
    const char* stagedVersion; // nullptr: no staged setup
    QStringList switches;
    const char* required;
    Started started;
    QString downgrade; // the /DowngradeTo value, empty for none
};

// The hand-off's cases, a row each (every row starts the setup probe once or twice).
const HandoffRow kHandoffRows[] = {
    {"ForcedSameVersion", false, OWN_VERSION, {QStringLiteral("/ForceCreateTempHandoff")}, "required 1 0",
     Started::TempHandoff, QString()},
    {"OlderStagedSetup", false, "10.5.0.1", {}, "required 1 0", Started::TempHandoff, QStringLiteral("10.5.0.1")},
    {"NewerStagedSetup", false, "10.5.90.0", {}, "required 1 0", Started::Staged, QString()},
    {"SameVersionOutside", false, OWN_VERSION, {}, "required 0 0", Started::None, QString()},
    {"SameVersionInside", true, OWN_VERSION, {}, "required 1 0", Started::Staged, QString()},
    {"NoneStagedInside", true, nullptr, {}, "required 1 0", Started::TempHandoff, kTarget},
    {"NoneStagedOutside", false, nullptr, {}, "required 0 0", Started::None, QString()},
};

class HandoffCase : public ::testing::TestWithParam<HandoffRow> {};

TEST_P(HandoffCase, WhenItIsRequiredAndWhichSetupIsStarted)
{
    const HandoffRow& row = GetParam();
    HandoffMachine machine(row.inside);
    RecorderCopy staged;
    if (row.stagedVersion) {
        staged = machine.stageSetup(QString::fromLatin1(row.stagedVersion));
        ASSERT_TRUE(staged.valid());
    }
    const QStringList lines = machine.run(QStringLiteral("both"), row.switches).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QLatin1String(row.required));
    const QString result = lines[1];
    if (row.started == Started::None) {
        // Without a staged setup the hand-off has nothing to start; beside a staged setup of the
        // own version, the flow never asks (the staged data is used directly).
        if (!row.stagedVersion)
            EXPECT_EQ(result, QStringLiteral("result 2 0"));
        return;
    }
    EXPECT_EQ(result, QStringLiteral("result 0 0"));
    // The setup chosen runs from a copy in the account's own folder, which no other account may
    // change: the staged and the temporary folders are open to every account.
    const RecorderCopy source = row.started == Started::Staged ? staged : machine.tempHandoffCopy();
    const RecorderCopy started = machine.handedOffCopy();
    ASSERT_TRUE(started.valid());
    int same = -1;
    VelmarTest::runShell("cmp -s '" + source.path() + "' '" + started.path() + "'", &same);
    EXPECT_EQ(same, 0) << "the copy is of " << source.path();
    struct stat folder {};
    ASSERT_EQ(::lstat(QFileInfo(QString::fromStdString(started.path())).path().toUtf8().constData(), &folder), 0);
    EXPECT_EQ(folder.st_uid, ::geteuid());
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    ASSERT_TRUE(started.waitForRuns(1));
    const std::vector<VelmarTest::RecorderRun> runs = started.runs();
    ASSERT_EQ(runs.size(), 1u);
    std::vector<std::string> downgrades;
    for (const std::string& arg : runs[0].args)
        if (arg.rfind("/DowngradeTo", 0) == 0)
            downgrades.push_back(arg);
    EXPECT_EQ(downgrades, row.downgrade.isEmpty() ? std::vector<std::string> {}
                                                  : std::vector<std::string> {"/DowngradeTo:" + row.downgrade.toStdString()});
    EXPECT_EQ(runs[0].cwd, QFileInfo(QString::fromStdString(started.path())).canonicalPath().toStdString());
    // A temporary hand-off leaves the staged setup alone.
    if (row.started == Started::TempHandoff && row.stagedVersion)
        EXPECT_TRUE(staged.runs().empty());
}

INSTANTIATE_TEST_SUITE_P(Handoff, HandoffCase, ::testing::ValuesIn(kHandoffRows),
                         [](const ::testing::TestParamInfo<HandoffRow>& info) { return std::string(info.param.name); });

TEST(Handoff, TheStartedSetupGetsTheChoicesTheHandoffSwitchesAndThenThePassThroughArguments)
{
    // The settings the case reads back load once per process, from the machine root of the time.
    if (VelmarTest::ranCurrentTestInFreshProcess())
        return;
    HandoffMachine machine(false);
    const RecorderCopy staged = machine.stageSetup(QStringLiteral("10.5.90.0"));
    ASSERT_TRUE(staged.valid());
    // An earlier hand-off to the same target.
    UpdateController::CircuitBreakerData breaker;
    breaker.path = machine.selfUpdate + QStringLiteral("/selfupdate.json");
    breaker.version = kTarget;
    breaker.attempts = 1;
    ASSERT_TRUE(breaker.writeJson().isNoError());

    const QString installPath = QString::fromStdString(machine.root.at("C/Games/My \"Velmar\" dir/"));
    const QStringList switches {QStringLiteral("/Silent"),        QStringLiteral("/InstallPath:") + installPath,
                                QStringLiteral("/locale:de_DE"),  QStringLiteral("/Autostart:false"),
                                QStringLiteral("/TelemOO:true"),  QStringLiteral("/SetupConfig:brand.json"),
                                QStringLiteral("/Simulate:install"), QStringLiteral("/NoLaunch"),
                                QStringLiteral("-clientArgument")};
    EXPECT_EQ(machine.run(QStringLiteral("perform"), switches), QStringLiteral("result 0 0"));
    const RecorderCopy started = machine.handedOffCopy();
    ASSERT_TRUE(started.waitForRuns(1));
    const VelmarTest::RecorderRun run = started.runs().at(0);
    EXPECT_EQ(run.args, strings({QStringLiteral("/InstallPath:") + installPath, QStringLiteral("/locale:de_DE"), QStringLiteral("/Version:") + kTarget,
                             QStringLiteral("/DesktopShortcut:true"), QStringLiteral("/StartShortcut:true"),
                             QStringLiteral("/Autostart:false"), QStringLiteral("/Autopatch:true"),
                             QStringLiteral("/Autoupdate:true"), QStringLiteral("/TelemOO:true"),
                             QStringLiteral("/Beta:false"), QStringLiteral("/IsBetaBuild:true"),
                             QStringLiteral("/Handoff"), QStringLiteral("/WaitForExit"),
                             QStringLiteral("/UpdateDataSource:staged"), QStringLiteral("/SetupConfig:brand.json"),
                             QStringLiteral("/Simulate:install"), QStringLiteral("/NoLaunch"),
                             QStringLiteral("/Silent"), QStringLiteral("/Autostart:false"),
                             QStringLiteral("-clientArgument")}));
    EXPECT_EQ(run.cwd, QFileInfo(QString::fromStdString(started.path())).canonicalPath().toStdString());

    // One more attempt at the same target.
    UpdateController::CircuitBreakerData after;
    after.path = breaker.path;
    ASSERT_TRUE(after.readJson().isNoError());
    EXPECT_EQ(after.version, kTarget);
    EXPECT_EQ(after.attempts, 2);

    // The choices are stored for the started setup.
    Velmar::Services::SettingsManager::init(QString());
    EXPECT_EQ(static_cast<QString>(Velmar::Services::readSetting(Velmar::Services::SETTING_LOCALE)),
              QStringLiteral("de_DE"));
    EXPECT_FALSE(static_cast<bool>(Velmar::Services::readSetting(Velmar::Services::SETTING_RUNONSYSTEMSTART)));
    EXPECT_TRUE(static_cast<bool>(Velmar::Services::readSetting(Velmar::Services::SETTING_HW_SURVEY_OPTOUT)));
    Velmar::Services::SettingsManager::free();
}

TEST(Handoff, TheRuntimeLibrariesGoAlongOnlyWhenMsvcp140SitsBesideTheSetup)
{
    for (const bool withMsvcp : {true, false}) {
        SCOPED_TRACE(withMsvcp ? "with msvcp140.dll" : "without");
        HandoffMachine machine(true);
        ASSERT_TRUE(machine.stageSetup(kOwn).valid());
        const QStringList beside {QStringLiteral("vcruntime140.dll"), QStringLiteral("API-MS-WIN-core-file-l1.dll"),
                                  QStringLiteral("ucrtbase.dll"), QStringLiteral("other.dll")};
        for (const QString& name : beside)
            writeFile(machine.setupFolder + QLatin1Char('/') + name, name.toUtf8());
        if (withMsvcp)
            writeFile(machine.setupFolder + QStringLiteral("/msvcp140.dll"), "msvcp");
        EXPECT_EQ(machine.run(QStringLiteral("perform"), {}), QStringLiteral("result 0 0"));
        for (const QString& name : beside) {
            const bool expected = withMsvcp && name != QLatin1String("other.dll");
            EXPECT_EQ(QFileInfo::exists(machine.staged + QLatin1Char('/') + name), expected) << name.toStdString();
        }
        EXPECT_EQ(QFileInfo::exists(machine.staged + QStringLiteral("/msvcp140.dll")), withMsvcp);
    }
}

TEST(Handoff, OnlyThePublishersSetupIsStarted)
{
    const std::string signerDir = VelmarTest::makeTempDir("signer");
    const VelmarTest::Signer foreign = VelmarTest::makeSigner(signerDir, "foreign", "Someone Else Ltd");
    for (const bool unsignedCopy : {true, false}) {
        SCOPED_TRACE(unsignedCopy ? "unsigned" : "foreign-signed");
        HandoffMachine machine(false);
        ASSERT_TRUE(VelmarTest::trustCertificate(machine.root.path(), foreign.certificate));
        RecorderCopy staged = machine.stageSetup(QStringLiteral("10.5.90.0"), RecorderCopy::Signature::Unsigned);
        ASSERT_TRUE(staged.valid());
        if (!unsignedCopy)
            ASSERT_TRUE(VelmarTest::signFile(staged.path(), foreign));
        EXPECT_EQ(machine.run(QStringLiteral("perform"), {}), QStringLiteral("result 19 0"));
        EXPECT_TRUE(staged.runs().empty());
        const RecorderCopy copied = machine.handedOffCopy();
        EXPECT_TRUE(!copied.valid() || copied.runs().empty());
    }
}

// The start by descriptor runs the file that was opened (and checked), whatever its name names by
// the time it starts.
TEST(Handoff, TheCheckedDescriptorIsWhatStarts)
{
    const std::string folder = VelmarTest::makeTempDir("swap");
    const RecorderCopy checked = RecorderCopy::place(folder + "/VelmarThinSetupInternal.exe");
    ASSERT_TRUE(checked.valid());
    const int image = ::open(checked.path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(image, 0);
    // Another program takes the name after the check.
    const std::string swapped = folder + "/swapped";
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/true"), QString::fromStdString(swapped)));
    ASSERT_EQ(std::rename(swapped.c_str(), checked.path().c_str()), 0);

    oslayer::SHELLEXECUTEINFOW info;
    info.fMask = oslayer::SEE_MASK_NOCLOSEPROCESS;
    info.lpFile = QString::fromStdString(checked.path()).toStdU16String();
    info.lpParameters = u"/Handoff";
    info.imageFd = image;
    ASSERT_TRUE(oslayer::ShellExecuteExW(info));
    ::close(image);
    oslayer::WaitForSingleObject(info.hProcess, oslayer::INFINITE);
    const std::vector<VelmarTest::RecorderRun> runs = checked.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].args, std::vector<std::string> {"/Handoff"});
}
