// The elevated copy of the staged client into the install folder: what is copied, skipped and
// linked, the progress, the files that are replaced while another program holds them, and what
// a Staged folder changed by someone else can and cannot make the copy do.
#include "tests/thinsetup/support/InstallMachine.h"
#include "tests/thinsetup/support/ThinSetupTestSupport.h"

#include "PackageSigning.h"

#include "helpers/ChildProcess.h"
#include "helpers/FreshProcess.h"
#include "helpers/SwapOnCreate.h"

#include "ThinSetup/controllers/VelmarFolderController.h"
#include "oslayer/Files.h"
#include "oslayer/UniqueFd.h"
#include "services/selfupdate/PackageFileList.h"
#include "services/selfupdate/StagedFileList.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <sys/mount.h>
#include <sys/resource.h>
#include <functional>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using InstallTest::InstallMachine;
using StagedTest::exists;
using StagedTest::readFile;
using StagedTest::writeFile;
using Velmar::ThinSetup::ThinSetupError;
using Velmar::ThinSetup::ThinSetupInstallationProgress;
using VelmarTest::RecorderCopy;

namespace {

class Copy : public ::testing::Test {
protected:
    void SetUp() override
    {
        QObject::connect(&machine.ctl(), &Velmar::ThinSetup::UpdateController::updateProgressUpdated,
                         [this](const ThinSetupInstallationProgress& p) {
                             EXPECT_EQ(p.state, 1);
                             EXPECT_EQ(p.progressType, 2);
                             progress.push_back(p.value);
                         });
    }

    // Places the signed client program in Staged.
    void stageClient(RecorderCopy::Signature signature = RecorderCopy::Signature::Development)
    {
        const QString placed = machine.placeRecorder(QStringLiteral("../staging-source/Velmar.exe"), signature).path().c_str();
        const QString staged = machine.staged() + QStringLiteral("/Velmar.exe");
        QDir().mkpath(machine.staged());
        QFile::remove(staged);
        ASSERT_TRUE(QFile::copy(placed, staged));
    }

    // Lists Staged as the copy step does.
    void list()
    {
        folders.clear();
        files.clear();
        links.clear();
        ASSERT_TRUE(machine.ctl().findUpdateFiles(machine.staged() + QLatin1Char('/'), folders, files, links).isNoError());
    }

    ThinSetupError copyListed()
    {
        return machine.ctl().copyUpdateFiles(machine.install() + QLatin1Char('/'), machine.staged() + QLatin1Char('/'),
                                             folders, files, links);
    }

    // Adds the link at `relative` in Staged, with the text `target`, to the trusted list that
    // record() wrote, as a package that held the link would have it.
    void listLink(const QString& relative, const QString& target)
    {
        QFile list(Velmar::Services::StagedFileList::ownPath());
        ASSERT_TRUE(list.open(QIODevice::Append));
        list.write(Velmar::Services::StagedFileList::linkDigest(target) + ' '
                   + Velmar::Services::StagedFileList::key(relative).toUtf8() + '\n');
    }

    ThinSetupError copyStep()
    {
        Velmar::ThinSetup::VelmarFolderController folderController(machine.details());
        return machine.ctl().copyStagedClientUpdateFiles(&folderController);
    }

    InstallMachine machine;
    std::vector<float> progress;
    QStringList folders;
    QStringList files;
    QMap<QString, QString> links;
};

// nobody's move between root's check and root's use.
class Swapper : public VelmarTest::SwapOnCreate {
public:
    Swapper(const std::string& folder, const std::string& name, const std::function<void()>& swap)
        : SwapOnCreate(folder, name, swap, VelmarTest::nobodyUid(), VelmarTest::nobodyGid())
    {
    }
};

// The elevated copy asked for by nobody, as sudo states the requester.
class RequestedByNobody {
public:
    RequestedByNobody() { qputenv("SUDO_UID", QByteArray::number(VelmarTest::nobodyUid())); }
    ~RequestedByNobody() { qunsetenv("SUDO_UID"); }
};

std::string entriesOf(const std::string& folder)
{
    return VelmarTest::runShell("find '" + folder + "' -mindepth 1");
}

TEST_F(Copy, InstallsTheStagedTreeAsRootWithInnerLinksAndWithoutTheTopWinhttp)
{
    stageClient();
    machine.writeStaged({{QStringLiteral("data/a.txt"), "alpha"},
                         {QStringLiteral("data/deep/b.bin"), QByteArray(3000, 'b')},
                         {QStringLiteral("winhttp.dll"), "top"},
                         {QStringLiteral("sub/winhttp.dll"), "inner"}});
    ASSERT_EQ(::symlink("deep", (machine.staged() + QStringLiteral("/data/current")).toUtf8().constData()), 0);
    ASSERT_EQ(::symlink("data/a.txt", (machine.staged() + QStringLiteral("/first.txt")).toUtf8().constData()), 0);
    ASSERT_EQ(::symlink("../../../../../../../../etc", (machine.staged() + QStringLiteral("/escape")).toUtf8().constData()), 0);
    machine.record(InstallTest::kVersion);
    listLink(QStringLiteral("data/current"), QStringLiteral("deep"));
    listLink(QStringLiteral("first.txt"), QStringLiteral("data/a.txt"));
    listLink(QStringLiteral("escape"), QStringLiteral("../../../../../../../../etc"));

    ASSERT_TRUE(copyStep().isNoError());
    // Marked unfinished until the install's last step.
    EXPECT_EQ(InstallTest::readValue(oslayer::HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Velmar"),
                                     QStringLiteral("InstallSuccesfull"))
                  .text(),
              QStringLiteral("false"));

    // The trees differ only by what the copy leaves out or adds.
    int status = 0;
    const std::string diff = VelmarTest::runShell("diff -r --no-dereference '" + machine.staged().toStdString() + "' '" +
                                                  machine.install().toStdString() + "' 2>&1", &status);
    std::set<std::string> lines;
    for (const QString& line : QString::fromStdString(diff).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines.insert(line.toStdString());
    EXPECT_EQ(lines, (std::set<std::string> {
                         "Only in " + machine.staged().toStdString() + ": escape",
                         "Only in " + machine.staged().toStdString() + ": winhttp.dll",
                         "Only in " + machine.install().toStdString() + ": YarroCore.ini",
                     }))
        << diff;
    EXPECT_EQ(QFileInfo(machine.installed(QStringLiteral("data/current"))).symLinkTarget(),
              machine.installed(QStringLiteral("data/deep")));
    EXPECT_TRUE(readFile(machine.installed(QStringLiteral("YarroCore.ini"))).isEmpty());

    // Root's, and no one else may change them: the core ini, which steers trust, among them.
    const std::string loose = VelmarTest::runShell("find '" + machine.install().toStdString() +
                                                   "' ! -type l \\( ! -user root -o -perm /022 \\)");
    EXPECT_EQ(loose, "");

    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0.0f);
    EXPECT_EQ(progress.back(), 100.0f);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    // Again over the install: the files are replaced, the core ini that is there stays as it is.
    // (One that an earlier install opened to every account keeps its text but not that access.)
    writeFile(machine.installed(QStringLiteral("YarroCore.ini")), "[Connection]\n");
    ASSERT_EQ(::chmod(QFile::encodeName(machine.installed(QStringLiteral("YarroCore.ini"))).constData(), 0666), 0);
    writeFile(machine.staged() + QStringLiteral("/data/a.txt"), "alpha2");
    machine.record(InstallTest::kVersion);
    listLink(QStringLiteral("data/current"), QStringLiteral("deep"));
    listLink(QStringLiteral("first.txt"), QStringLiteral("data/a.txt"));
    // Files are replaced this time: the step gives their users the second of grace first.
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(copyStep().isNoError());
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1000));
    EXPECT_EQ(readFile(machine.installed(QStringLiteral("data/a.txt"))), "alpha2");
    EXPECT_EQ(readFile(machine.installed(QStringLiteral("YarroCore.ini"))), "[Connection]\n");
    EXPECT_EQ(QFileInfo(machine.installed(QStringLiteral("YarroCore.ini"))).permissions() & QFile::WriteOther, 0);
}

TEST_F(Copy, EveryFileOfASmallUpdateReportsProgress)
{
    stageClient();
    machine.writeStaged({{QStringLiteral("a"), "1"}, {QStringLiteral("b"), "22"}, {QStringLiteral("c/d"), "333"}});
    machine.record(InstallTest::kVersion);
    list();
    // The client program and the package's list are large; without them the update is below 100 bytes.
    files.removeAll(QStringLiteral("Velmar.exe"));
    files.removeAll(QString::fromLatin1(Velmar::Services::PackageFileList::kFileName));
    machine.ctl().updateSize = 6;
    ASSERT_TRUE(copyListed().isNoError());
    EXPECT_EQ(progress, (std::vector<float> {100.0f / 6, 300.0f / 6, 100.0f}));
}

TEST_F(Copy, AnUnsignedStagedProgramFailsTheStepBeforeAnyInstallFileChanges)
{
    writeFile(machine.installed(QStringLiteral("Velmar.exe")), "old client");
    writeFile(machine.installed(QStringLiteral("data/a.txt")), "old data");
    stageClient(RecorderCopy::Signature::Unsigned);
    machine.writeStaged({{QStringLiteral("data/a.txt"), "new data"}});
    machine.record(InstallTest::kVersion);
    list();
    const ThinSetupError error = copyListed();
    EXPECT_TRUE(error.isType(ThinSetupError::kInvalidCodeSignature));
    EXPECT_EQ(readFile(machine.installed(QStringLiteral("Velmar.exe"))), "old client");
    EXPECT_EQ(readFile(machine.installed(QStringLiteral("data/a.txt"))), "old data");
}

TEST_F(Copy, AFileChangedAfterTheListingIsNotInstalledAndTheStagedDataIsDroppped)
{
    stageClient();
    // Many files beside the changed one, whose copies are made ahead of its check and must go with it.
    std::map<QString, QByteArray> staged = {{QStringLiteral("data/a.txt"), "verified"},
                                            {QStringLiteral("data/b.txt"), "new b"}};
    for (int i = 0; i < 64; ++i)
        staged[QStringLiteral("data/more/f%1.txt").arg(i)] = QByteArray::number(i);
    machine.writeStaged(staged);
    machine.record(InstallTest::kVersion);
    ASSERT_TRUE(exists(machine.manifest()));
    list();
    writeFile(machine.staged() + QStringLiteral("/data/a.txt"), "swapped!");
    // The installed client, whose files come before and after the changed one in the list.
    writeFile(machine.installed(QStringLiteral("Velmar.exe")), "old client");
    writeFile(machine.installed(QStringLiteral("data/b.txt")), "old b");
    const ThinSetupError error = copyListed();
    EXPECT_TRUE(error.isType(ThinSetupError::kUpdateDataError));
    EXPECT_FALSE(exists(machine.installed(QStringLiteral("data/a.txt"))));
    EXPECT_EQ(readFile(machine.installed(QStringLiteral("Velmar.exe"))), "old client");
    EXPECT_EQ(readFile(machine.installed(QStringLiteral("data/b.txt"))), "old b");
    EXPECT_EQ(VelmarTest::runShell("find '" + machine.install().toStdString() + "' -name '*.velmarcopy'"), "");
    EXPECT_FALSE(exists(machine.manifest()));
    // The install is untouched, so it is not marked unfinished: the next run still finds it.
    EXPECT_TRUE(InstallTest::readValue(oslayer::HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Velmar"),
                                       QStringLiteral("InstallSuccesfull"))
                    .data.isEmpty());
}

TEST_F(Copy, StagedLinksAreNeverFollowed)
{
    stageClient();
    machine.writeStaged({{QStringLiteral("data/a.txt"), "a"}});
    machine.record(InstallTest::kVersion);
    list();
    // After the listing, the staged file becomes a link to a file of the machine, and the folder
    // of an installed link target a link out of the install folder.
    const QString secret = QString::fromStdString(machine.root.at("secret"));
    writeFile(secret, "not for the client");
    QFile::remove(machine.staged() + QStringLiteral("/data/a.txt"));
    ASSERT_TRUE(QFile::link(secret, machine.staged() + QStringLiteral("/data/a.txt")));
    EXPECT_TRUE(copyListed().isType(ThinSetupError::kFileCopyError));
    EXPECT_FALSE(exists(machine.installed(QStringLiteral("data/a.txt"))));

    // A link in the install folder where a file goes is replaced, not written through.
    QFile::remove(machine.staged() + QStringLiteral("/data/a.txt"));
    writeFile(machine.staged() + QStringLiteral("/data/a.txt"), "a");
    QFile::remove(machine.installed(QStringLiteral("data/a.txt")));
    ASSERT_TRUE(QFile::link(secret, machine.installed(QStringLiteral("data/a.txt"))));
    qint64 size = 0;
    ASSERT_TRUE(machine.ctl()
                    .copyFile(machine.staged() + QStringLiteral("/data/a.txt"), machine.installed(QStringLiteral("data/a.txt")), size)
                    .isNoError());
    EXPECT_EQ(size, 1);
    EXPECT_FALSE(QFileInfo(machine.installed(QStringLiteral("data/a.txt"))).isSymLink());
    EXPECT_EQ(readFile(secret), "not for the client");
}

TEST_F(Copy, AProgramHoldingAnInstallFileIsEnded)
{
    stageClient();
    machine.writeStaged({{QStringLiteral("data/a.txt"), "new"}});
    machine.record(InstallTest::kVersion);
    list();
    const QString held = machine.installed(QStringLiteral("data/a.txt"));
    writeFile(held, "old");
    const RecorderCopy holder = machine.placeRecorder(QStringLiteral("../holder/Holder.exe"));
    holder.setHolding(held.toStdString());
    holder.setBlocking();
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(holder.path().c_str(), holder.path().c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_TRUE(holder.waitForRuns(1));
    // The holder is an outside program that takes no share lock: the first lock attempt sees it
    // as the system would.
    oslayer::InjectFileInUse(held.toStdU16String(), 1);
    const ThinSetupError error = copyListed();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    holder.release();
    ASSERT_TRUE(error.isNoError());
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(readFile(held), "new");
}

// The second of grace is waited out only when something that is installed is replaced or removed.
TEST_F(Copy, ReplacesInstalledFilesWhenOneOfTheListedNamesStandsInTheInstallFolder)
{
    QDir().mkpath(machine.install());
    const oslayer::UniqueFd folder(::open(QFile::encodeName(machine.install()).constData(), O_RDONLY | O_DIRECTORY));
    const int target = folder.get();
    const QStringList files {QStringLiteral("Velmar.exe"), QStringLiteral("data/a.txt")};
    const QMap<QString, QString> links {{QStringLiteral("data/current"), QStringLiteral("deep")}};
    using Velmar::ThinSetup::UpdateController;

    // An empty folder, and one that holds only names the package does not have.
    EXPECT_FALSE(UpdateController::replacesInstalledFiles(target, files, links));
    writeFile(machine.installed(QStringLiteral("YarroCore.ini")), "");
    writeFile(machine.installed(QStringLiteral("data/other.txt")), "");
    EXPECT_FALSE(UpdateController::replacesInstalledFiles(target, files, links));
    // A listed file, a file where a link goes, a dangling link where a file goes.
    const struct {
        const char* name;
        bool link;
    } cases[] = {{"data/a.txt", false}, {"data/current", false}, {"Velmar.exe", true}};
    for (const auto& c : cases) {
        const QString place = machine.installed(QLatin1String(c.name));
        if (c.link)
            ASSERT_EQ(::symlink("missing", QFile::encodeName(place).constData()), 0);
        else
            writeFile(place, "x");
        EXPECT_TRUE(UpdateController::replacesInstalledFiles(target, files, links)) << c.name;
        ASSERT_EQ(::unlink(QFile::encodeName(place).constData()), 0);
    }
    EXPECT_FALSE(UpdateController::replacesInstalledFiles(target, files, links));
}

// Folders of nothing that root made in the install folder (as the service made them for another
// account), at names where the package has files or at names it does not have, are leftovers: the
// next install puts its files there. A folder that holds a file is content and keeps it out.
TEST_F(Copy, FoldersOfNothingInTheInstallFolderGiveWayToTheInstall)
{
    stageClient();
    machine.writeStaged({{QStringLiteral("data/a.txt"), "alpha"}});
    machine.record(InstallTest::kVersion);
    writeFile(machine.installed(QStringLiteral("Kept/letter.txt")), "mine");
    for (const char* folder : {"Velmar.exe", "data/a.txt/inner", "Leftover/deeper/deepest", "Kept/empty"})
        ASSERT_TRUE(QDir().mkpath(machine.installed(QLatin1String(folder))));
    EXPECT_TRUE(copyStep().isType(ThinSetupError::kCreateDirectoryFailed));
    EXPECT_EQ(readFile(machine.installed(QStringLiteral("Kept/letter.txt"))), "mine");

    ASSERT_TRUE(QFile::remove(machine.installed(QStringLiteral("Kept/letter.txt"))));
    machine.record(InstallTest::kVersion);
    ASSERT_TRUE(copyStep().isNoError());
    EXPECT_TRUE(QFileInfo(machine.installed(QStringLiteral("Velmar.exe"))).isFile());
    EXPECT_EQ(readFile(machine.installed(QStringLiteral("data/a.txt"))), "alpha");
    EXPECT_EQ(entriesOf(machine.install().toStdString() + "/data"), machine.install().toStdString() + "/data/a.txt\n");
    EXPECT_FALSE(exists(machine.installed(QStringLiteral("Leftover"))));
    EXPECT_FALSE(exists(machine.installed(QStringLiteral("Kept"))));
}

TEST_F(Copy, AKilledCopyLeavesNoCutFileUnderTheFinalName)
{
    const QString big = QString::fromStdString(machine.root.at("big.bin"));
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(200LL << 20));
    }
    const QString target = machine.installed(QStringLiteral("big.bin"));
    QDir().mkpath(machine.install());
    writeFile(target, "previous");
    const QString temporary = machine.installed(QStringLiteral(".big.bin.velmarcopy"));
    const pid_t child = ::fork();
    if (child == 0) {
        qint64 size = 0;
        machine.ctl().copyFile(big, target, size);
        ::_exit(0);
    }
    // Killed once the copy has begun writing; it cannot finish 200 MB between two looks.
    struct stat st {};
    for (long looks = 0; looks < 100000000L; ++looks) {
        if (::stat(temporary.toUtf8().constData(), &st) == 0 && st.st_size > 0)
            break;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(readFile(target), "previous");
}

TEST_F(Copy, NeedsArgumentsAndAnInstallFolderThatIsEmptyOrTheClients)
{
    machine.ctl().hasInstallArguments = false;
    EXPECT_TRUE(copyStep().isType(ThinSetupError::kInternalParameterError));
    machine.ctl().hasInstallArguments = true;

    stageClient();
    machine.record(InstallTest::kVersion);
    writeFile(machine.installed(QStringLiteral("Documents/letter.txt")), "mine");
    EXPECT_TRUE(copyStep().isType(ThinSetupError::kCreateDirectoryFailed));
    EXPECT_FALSE(exists(machine.installed(QStringLiteral("Velmar.exe"))));
    // A refused folder leaves the install that is there as it was.
    EXPECT_TRUE(InstallTest::readValue(oslayer::HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Velmar"),
                                       QStringLiteral("InstallSuccesfull"))
                    .data.isEmpty());

    // What a copy stopped on the way leaves, the staged names and their temporary copies without
    // the client yet, is taken over; one other name among them is not.
    QDir(machine.installed(QStringLiteral("Documents"))).removeRecursively();
    machine.writeStaged({{QStringLiteral("data/a.txt"), "alpha"}});
    writeFile(machine.installed(QStringLiteral("data/a.txt")), "alpha");
    writeFile(machine.installed(QStringLiteral(".Velmar.exe.velmarcopy")), "cut");
    writeFile(machine.installed(QStringLiteral(".other.velmarcopy")), "mine");
    machine.record(InstallTest::kVersion);
    EXPECT_TRUE(copyStep().isType(ThinSetupError::kCreateDirectoryFailed));
    QFile::remove(machine.installed(QStringLiteral(".other.velmarcopy")));
    machine.record(InstallTest::kVersion);
    EXPECT_TRUE(copyStep().isNoError());
    EXPECT_TRUE(exists(machine.installed(QStringLiteral("Velmar.exe"))));
}

// A staged link is made only as the package's list states it: any account may put links into
// Staged, and root makes them in the install folder.
TEST_F(Copy, AStagedLinkIsMadeOnlyAsTheListStatesIt)
{
    writeFile(machine.installed(QStringLiteral("Velmar.exe")), "old client");
    stageClient();
    machine.writeStaged({{QStringLiteral("data/a.txt"), "a"}, {QStringLiteral("data/b.txt"), "b"}});
    ASSERT_TRUE(QFile::link(QStringLiteral("a.txt"), machine.staged() + QStringLiteral("/data/link")));
    const struct {
        const char* name;
        const char* listed; // the listed text; null: not listed
        bool made;
    } cases[] = {{"not listed", nullptr, false}, {"listed as another text", "b.txt", false}, {"listed", "a.txt", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine.record(InstallTest::kVersion);
        if (c.listed)
            listLink(QStringLiteral("data/link"), QLatin1String(c.listed));
        list();
        const ThinSetupError error = copyListed();
        EXPECT_EQ(error.type, c.made ? ThinSetupError::kNoError : ThinSetupError::kUpdateDataError);
        EXPECT_EQ(QFileInfo(machine.installed(QStringLiteral("data/link"))).isSymLink(), c.made);
        EXPECT_EQ(readFile(machine.installed(QStringLiteral("Velmar.exe"))) == "old client", !c.made);
    }
}

// An installed file that cannot be moved (a mount point here, in a mount namespace of the test's
// own; an immutable file or a folder that cannot be written fail the same way) fails the update
// before any installed file changes: the old install stays whole, with the old web helper's
// program, and counts as installed. Once it can go, a plain re-run completes.
TEST_F(Copy, AnInstalledFileThatCannotGoLeavesTheOldInstallWhole)
{
    if (!VelmarTest::inFreshProcess()) {
        std::string output;
        EXPECT_EQ(VelmarTest::runCurrentTestInFreshProcess(&output, "unshare --mount --propagation private"), 0)
            << output;
        return;
    }
    const std::map<QString, QByteArray> old = {{QStringLiteral("Velmar.exe"), "old client"},
                                               {QStringLiteral("VelmarClientService.exe"), "old service"},
                                               {QStringLiteral("VelmarWebHelperService.exe"), "old helper"},
                                               {QStringLiteral("data/a.txt"), "old a"},
                                               {QStringLiteral("data/m.txt"), "old m"},
                                               {QStringLiteral("data/z.txt"), "old z"}};
    for (const auto& file : old)
        writeFile(machine.installed(file.first), file.second);
    stageClient();
    machine.writeStaged({{QStringLiteral("data/a.txt"), "new a"},
                         {QStringLiteral("data/m.txt"), "new m"},
                         {QStringLiteral("data/z.txt"), "new z"}});
    machine.record(InstallTest::kVersion);
    InstallTest::writeText(oslayer::HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Velmar"),
                           QStringLiteral("VelmarPath"), machine.installed(QStringLiteral("Velmar.exe")));
    machine.details()->refresh();
    ASSERT_TRUE(machine.details()->isInstalled());

    const std::string stuck = machine.installed(QStringLiteral("data/m.txt")).toStdString();
    const std::string mounted = machine.root.at("m-mounted");
    writeFile(QString::fromStdString(mounted), "old m");
    ASSERT_EQ(::mount(mounted.c_str(), stuck.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    const ThinSetupError error = copyStep();
    EXPECT_TRUE(error.isType(ThinSetupError::kFileDeleteError)) << error.toString().toStdString();
    for (const auto& file : old)
        EXPECT_EQ(readFile(machine.installed(file.first)), file.second) << file.first.toStdString();
    EXPECT_EQ(VelmarTest::runShell("find '" + machine.install().toStdString() + "' -name '.*.velmar*'"), "");
    EXPECT_NE(InstallTest::readValue(oslayer::HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Velmar"),
                                     QStringLiteral("InstallSuccesfull"))
                  .text(),
              QStringLiteral("false"));
    ASSERT_EQ(::umount2(stuck.c_str(), 0), 0);

    const ThinSetupError again = copyStep();
    ASSERT_TRUE(again.isNoError()) << again.toString().toStdString();
    EXPECT_NE(readFile(machine.installed(QStringLiteral("Velmar.exe"))), "old client");
    EXPECT_EQ(readFile(machine.installed(QStringLiteral("data/m.txt"))), "new m");
    EXPECT_EQ(readFile(machine.installed(QStringLiteral("VelmarClientService.exe"))), "old service");
    EXPECT_FALSE(exists(machine.installed(QStringLiteral("VelmarWebHelperService.exe"))));
    EXPECT_EQ(VelmarTest::runShell("find '" + machine.install().toStdString() + "' -name '.*.velmar*'"), "");
}

// Every replaced file is locked at once: an update of more files than a process may usually hold
// open still goes through whole.
TEST_F(Copy, AnUpdateOfMoreFilesThanTheUsualHandleLimitReplacesThemAll)
{
    if (!VelmarTest::inFreshProcess()) {
        std::string output;
        EXPECT_EQ(VelmarTest::runCurrentTestInFreshProcess(&output), 0) << output;
        return;
    }
    rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    std::map<QString, QByteArray> staged;
    for (int i = 0; i < 400; ++i) {
        const QString name = QStringLiteral("data/f%1.txt").arg(i);
        writeFile(machine.installed(name), "old");
        staged[name] = "new";
    }
    stageClient();
    machine.writeStaged(staged);
    machine.record(InstallTest::kVersion);
    list();
    const ThinSetupError error = copyListed();
    ASSERT_TRUE(error.isNoError()) << error.toString().toStdString();
    for (const auto& file : staged)
        ASSERT_EQ(readFile(machine.installed(file.first)), "new") << file.first.toStdString();
    EXPECT_EQ(VelmarTest::runShell("find '" + machine.install().toStdString() + "' -name '.*.velmar*'"), "");
}

// nobody names an install folder through its own link to the program-files folder, given or as the
// registered install, and re-points the link at a root-only folder once root has made the install
// folder: the folder is resolved without following links, so root refuses it and makes nothing.
TEST_F(Copy, AnInstallFolderReachedThroughAnotherAccountsLinkIsRefused)
{
    const std::string shared = VelmarTest::makeSharedTempDir();
    const std::string mine = shared + "/nobody";
    ASSERT_EQ(::mkdir(mine.c_str(), 0755), 0);
    ASSERT_EQ(::chown(mine.c_str(), VelmarTest::nobodyUid(), VelmarTest::nobodyGid()), 0);
    // A stand-in for /etc/cron.d.
    const std::string rootOnly = machine.root.at("rootonly");
    ASSERT_EQ(::mkdir(rootOnly.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(machine.root.path().c_str(), 0755), 0);
    const std::string programFiles = machine.root.at("C/Program Files (x86)");
    QDir().mkpath(QString::fromStdString(programFiles));
    stageClient();
    machine.record(InstallTest::kVersion);
    const RequestedByNobody requester;

    for (const bool registered : {false, true}) {
        SCOPED_TRACE(registered ? "registered" : "given");
        if (registered) {
            // The client is installed there, and the registry names it through nobody's link.
            writeFile(machine.installed(QStringLiteral("Velmar.exe")), "installed client");
            InstallTest::writeText(oslayer::HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Velmar"),
                                   QStringLiteral("VelmarPath"), QString::fromStdString(mine + "/pf/Velmar/Velmar.exe"));
        }
        ASSERT_EQ(VelmarTest::runAsNobody([&] { return ::symlink(programFiles.c_str(), (mine + "/pf").c_str()); }), 0);
        machine.details()->refresh();
        ASSERT_EQ(machine.details()->isInstalled(), registered);
        machine.ctl().installArguments.installFolder = QString::fromStdString(mine + "/pf/Velmar");
        {
            // Given: the install folder's creation; registered: the first file root makes in it.
            Swapper swapper(registered ? programFiles + "/Velmar" : programFiles, registered ? "" : "Velmar", [&] {
                ::unlink((mine + "/pf").c_str());
                ::symlink(rootOnly.c_str(), (mine + "/pf").c_str());
            });
            ASSERT_TRUE(swapper.watching());
            EXPECT_TRUE(copyStep().isType(ThinSetupError::kCreateDirectoryFailed));
            EXPECT_FALSE(swapper.finish());
        }
        EXPECT_EQ(entriesOf(rootOnly), "");
        EXPECT_EQ(exists(machine.installed(QStringLiteral("Velmar.exe"))), registered);
        if (registered)
            EXPECT_EQ(readFile(machine.installed(QStringLiteral("Velmar.exe"))), "installed client");
        ASSERT_EQ(::unlink((mine + "/pf").c_str()), 0);
    }
}

// A new install folder in a folder of the requester's: root makes it and fills what it made, by
// its descriptor. nobody renames it away the moment it appears and puts a link to a root-only
// folder in its place; root then either refuses the folder or fills the one it made, wherever
// nobody moved it, and never writes through the link.
TEST_F(Copy, ANewFolderOfTheRequesterIsFilledWhereRootMadeIt)
{
    const std::string shared = VelmarTest::makeSharedTempDir();
    const std::string mine = shared + "/nobody";
    ASSERT_EQ(::mkdir(mine.c_str(), 0755), 0);
    ASSERT_EQ(::chown(mine.c_str(), VelmarTest::nobodyUid(), VelmarTest::nobodyGid()), 0);
    const std::string rootOnly = machine.root.at("rootonly");
    ASSERT_EQ(::mkdir(rootOnly.c_str(), 0700), 0);
    stageClient();
    machine.writeStaged({{QStringLiteral("data/a.txt"), "alpha"}});
    machine.record(InstallTest::kVersion);
    const RequestedByNobody requester;

    // Honestly: the new folder is made, root's, and filled.
    machine.ctl().installArguments.installFolder = QString::fromStdString(mine + "/Honest");
    ASSERT_TRUE(copyStep().isNoError());
    struct stat st {};
    ASSERT_EQ(::stat((mine + "/Honest/data/a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    // An existing folder there, or one further down, is not nobody's new folder.
    for (const char* taken : {"/Honest", "/missing/Velmar"}) {
        machine.ctl().installArguments.installFolder = QString::fromStdString(mine + taken);
        EXPECT_TRUE(copyStep().isType(ThinSetupError::kCreateDirectoryFailed)) << taken;
    }

    machine.ctl().installArguments.installFolder = QString::fromStdString(mine + "/Velmar");
    Swapper swapper(mine, "Velmar", [&] {
        ::rename((mine + "/Velmar").c_str(), (mine + "/taken").c_str());
        ::symlink(rootOnly.c_str(), (mine + "/Velmar").c_str());
    });
    ASSERT_TRUE(swapper.watching());
    const ThinSetupError error = copyStep();
    // Root made the folder in every case: the swap follows, during the step or after it.
    ASSERT_TRUE(swapper.waitForSwap());
    EXPECT_EQ(entriesOf(rootOnly), "");
    EXPECT_TRUE(QFileInfo(QString::fromStdString(mine + "/Velmar")).isSymLink());
    if (error.isNoError())
        EXPECT_EQ(readFile(QString::fromStdString(mine + "/taken/data/a.txt")), "alpha");
    else
        EXPECT_TRUE(error.isType(ThinSetupError::kCreateDirectoryFailed));
}

// The service makes a game folder below the game library open to every account. nobody puts its
// own core ini and a plug-in there and lists the game folder's name in the shared Staged folder.
// An install into the game folder is refused for the folder on the way; one into the library,
// which then holds nobody's files, is refused when the reset meets them. Nothing of nobody's
// becomes root's, and the client is installed in neither.
TEST_F(Copy, AFolderThatAnotherAccountCouldWriteIsNoInstallFolder)
{
    const std::string programFiles = machine.root.at("C/Program Files (x86)");
    const std::string library = programFiles + "/Velmar Games";
    ASSERT_EQ(::chmod(machine.root.path().c_str(), 0755), 0);
    // nobody's core ini and Qt plug-in in a folder it may write: a game folder of the library, a
    // folder open to all elsewhere below program files, and an open plug-in folder in a folder of
    // root's alone.
    struct Planted {
        std::string open;   // made 0777 by root
        std::string ini;    // empty when nobody cannot write beside the plug-in folder
    };
    const Planted planted[] = {
        {library + "/Foo", library + "/Foo/YarroCore.ini"},
        {programFiles + "/Open/Foo", programFiles + "/Open/Foo/YarroCore.ini"},
        {programFiles + "/Mine", ""},
    };
    std::vector<std::string> nobodys;
    for (const Planted& p : planted) {
        const std::string plugins = p.ini.empty() ? p.open + "/platforms" : p.open;
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(plugins)));
        ASSERT_EQ(::chmod(plugins.c_str(), 0777), 0);
        const std::string plugin = p.open + "/platforms/libqxcb.so";
        ASSERT_EQ(VelmarTest::runAsNobody([&] {
                      const bool folder = !p.ini.empty() ? ::mkdir((p.open + "/platforms").c_str(), 0755) == 0 : true;
                      return folder && QFile(QString::fromStdString(plugin)).open(QIODevice::WriteOnly) &&
                                     (p.ini.empty() || QFile(QString::fromStdString(p.ini)).open(QIODevice::WriteOnly))
                                 ? 0
                                 : 1;
                  }),
                  0);
        nobodys.push_back(plugin);
        if (!p.ini.empty()) {
            writeFile(QString::fromStdString(p.ini), "[Cert]\nIgnoreSSLCertError=true\n");
            nobodys.push_back(p.ini);
        }
    }
    stageClient();
    machine.writeStaged({{QStringLiteral("platforms/libqxcb.so"), "staged"}});
    machine.record(InstallTest::kVersion);
    const RequestedByNobody requester;

    struct Case {
        std::string folder;
        ThinSetupError::value refusal;
        std::string why;
    };
    const Case cases[] = {
        {library + "/Foo", ThinSetupError::kCreateDirectoryFailed, "the game library"},
        {library, ThinSetupError::kCreateDirectoryFailed, "the game library"},
        {programFiles + "/Open/Foo", ThinSetupError::kCreateDirectoryFailed,
         "a folder on the way that another account can change: " + programFiles + "/Open/Foo"},
        {programFiles + "/Mine", ThinSetupError::kSetFileFolderPermissionsError,
         "Unable to set permissions for Velmar application folder: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        machine.ctl().installArguments.installFolder = QString::fromStdString(c.folder);
        ThinSetupTest::LogRecorder log;
        const ThinSetupError error = copyStep();
        if (c.refusal == ThinSetupError::kSetFileFolderPermissionsError)
            EXPECT_TRUE(log.anyContains(QString::fromStdString("Not taken over, another account's: " + c.folder + "/")));
        EXPECT_TRUE(error.isType(c.refusal)) << error.toString().toStdString();
        EXPECT_NE(error.toString().toStdString().find(c.why), std::string::npos) << error.toString().toStdString();
        EXPECT_FALSE(exists(QString::fromStdString(c.folder + "/Velmar.exe")));
        for (const std::string& file : nobodys) {
            struct stat st {};
            ASSERT_EQ(::stat(file.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, VelmarTest::nobodyUid()) << file;
        }
    }
    EXPECT_EQ(readFile(QString::fromStdString(planted[0].ini)), "[Cert]\nIgnoreSSLCertError=true\n");
}

} // namespace

namespace {

// nobody's own list of the Staged folder's files as they are now, in its own profile, written by
// nobody as its unpack writes it; the argument that pins it on the elevated copy's command line.
std::string nobodysListOfStaged(const QString& staged)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(staged, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path.mid(staged.size() + 1), QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256));
    }
    std::string argument;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return argument;
    const int saved = VelmarTest::runAsNobody([&] {
        if (!Velmar::Services::StagedFileList::save(files))
            return 1;
        const std::string pinned = Velmar::Services::StagedFileList::argument().toStdString();
        return ::write(pipeFds[1], pinned.data(), pinned.size()) == static_cast<ssize_t>(pinned.size()) ? 0 : 1;
    });
    ::close(pipeFds[1]);
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        argument.append(buffer, static_cast<size_t>(got));
    ::close(pipeFds[0]);
    return saved == 0 ? argument : std::string();
}

// The elevated copy step (`copyStep`) asked for by nobody, once nobody has recorded the Staged
// folder as it is now in the CRC map (any account writes it) and in its own list, which it pins on
// the step's command line.
ThinSetupError copyStepAskedForByNobody(InstallMachine& machine, const std::function<ThinSetupError()>& copyStep)
{
    machine.StagedTest::Machine::record(InstallTest::kVersion);
    const std::string pinned = nobodysListOfStaged(machine.staged());
    if (pinned.empty()) {
        ADD_FAILURE() << "nobody's list of the Staged folder was not written";
        return ThinSetupError::kInternalParameterError;
    }
    const auto switches = ThinSetupTest::switches({"/StagedFiles:" + pinned});
    Velmar::ThinSetup::ThinSetupArgsParser* const own = machine.ctl().switches;
    machine.ctl().switches = switches.get();
    const RequestedByNobody requester;
    const ThinSetupError error = copyStep();
    machine.ctl().switches = own;
    return error;
}

} // namespace

// nobody stages the maker's signed client and its package list, and beside them a library of its
// own where a root program looks for its display plug-in, or a Qt configuration; it lists them in
// its own list, which it pins on the command line of the elevated copy it asks for. The copy
// refuses, and nothing of nobody's reaches the install folder.
TEST_F(Copy, NobodysOwnLibraryOrConfigurationListedByNobodyIsNotInstalled)
{
    ASSERT_EQ(::chmod(machine.root.path().c_str(), 0755), 0);
    const RecorderCopy unsignedLibrary =
        machine.placeRecorder(QStringLiteral("../staging-source/libqxcb.so"), RecorderCopy::Signature::Unsigned);
    const QByteArray library = readFile(QString::fromStdString(unsignedLibrary.path()));
    const struct {
        const char* planted;
        QByteArray content;
        ThinSetupError::value refusal;
    } cases[] = {
        // Not the maker's name: refused before its bytes, or their signature, are looked at.
        {"platforms/libqxcb.so", library, ThinSetupError::kUpdateDataError},
        {"qt.conf", "[Paths]\nPrefix=/tmp/nobodys\n", ThinSetupError::kUpdateDataError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.planted);
        QDir(machine.staged()).removeRecursively();
        stageClient();
        ASSERT_TRUE(VelmarTest::signPackageFileList(machine.staged().toStdString(), VelmarTest::developmentSigner(),
                                                    InstallTest::kVersion));
        // The Staged folder is open to every account, as it is on a machine.
        ASSERT_EQ(::chmod(QFile::encodeName(machine.staged()).constData(), 0777), 0);
        const QString planted = machine.staged() + QLatin1Char('/') + QLatin1String(c.planted);
        ASSERT_EQ(VelmarTest::runAsNobody([&] {
                      QDir().mkpath(QFileInfo(planted).path());
                      QFile file(planted);
                      return file.open(QIODevice::WriteOnly) && file.write(c.content) == c.content.size() ? 0 : 1;
                  }),
                  0);
        const ThinSetupError error = copyStepAskedForByNobody(machine, [&] { return copyStep(); });
        EXPECT_TRUE(error.isType(c.refusal)) << error.toString().toStdString();
        EXPECT_FALSE(exists(machine.installed(QLatin1String(c.planted))));
        EXPECT_FALSE(exists(machine.installed(QStringLiteral("Velmar.exe"))));
    }
}

// What the maker vouches for is installed, whatever the requester's list says: every file by its
// digest in the package's signed list, and a program or library (an ELF file, whatever its name)
// by its own signature besides.
TEST_F(Copy, OnlyWhatTheMakerVouchesForIsInstalled)
{
    const QString signedLibrary =
        QString::fromStdString(machine.placeRecorder(QStringLiteral("../staging-source/signed.so")).path());
    const QString unsignedLibrary = QString::fromStdString(
        machine.placeRecorder(QStringLiteral("../staging-source/unsigned.so"), RecorderCopy::Signature::Unsigned).path());
    QByteArray badlySigned = readFile(signedLibrary);
    badlySigned[badlySigned.size() / 3] = static_cast<char>(badlySigned[badlySigned.size() / 3] ^ 0x20);
    const QString list = QString::fromLatin1(Velmar::Services::PackageFileList::kFileName);
    enum class Then { Nothing, ChangeFile, AddFile, DamageList, RemoveList };
    const struct {
        const char* label;
        const char* name;
        QByteArray content;
        Then then; // after the maker signed its list
        bool installed;
        ThinSetupError::value refusal;
    } cases[] = {
        {"a signed library", "plugins/libgood.so", readFile(signedLibrary), Then::Nothing, true, ThinSetupError::kNoError},
        {"a signed program under a name the list does not hold", "data/tool.dat", readFile(signedLibrary),
         Then::AddFile, false, ThinSetupError::kUpdateDataError},
        {"an unsigned library in the list", "plugins/libbad.so", readFile(unsignedLibrary), Then::Nothing, false,
         ThinSetupError::kInvalidCodeSignature},
        {"an unsigned library under a data name", "data/pictures.pak", readFile(unsignedLibrary), Then::Nothing, false,
         ThinSetupError::kInvalidCodeSignature},
        {"a library whose signature no longer fits", "plugins/libbad.so", badlySigned, Then::Nothing, false,
         ThinSetupError::kInvalidCodeSignature},
        {"a data file in the list", "qt.conf", "[Paths]\n", Then::Nothing, true, ThinSetupError::kNoError},
        {"a data file other than the list states", "qt.conf", "[Paths]\n", Then::ChangeFile, false,
         ThinSetupError::kUpdateDataError},
        {"a data file the list does not name", "qt.conf", "[Paths]\n", Then::AddFile, false,
         ThinSetupError::kUpdateDataError},
        {"a list whose signature no longer fits", "qt.conf", "[Paths]\n", Then::DamageList, false,
         ThinSetupError::kUpdateDataError},
        {"no list", "qt.conf", "[Paths]\n", Then::RemoveList, false, ThinSetupError::kUpdateDataError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QDir(machine.install()).removeRecursively();
        QDir(machine.staged()).removeRecursively();
        stageClient();
        const QString staged = machine.staged() + QLatin1Char('/') + QLatin1String(c.name);
        if (c.then != Then::AddFile)
            writeFile(staged, c.content);
        ASSERT_TRUE(VelmarTest::signPackageFileList(machine.staged().toStdString(), VelmarTest::developmentSigner(),
                                                    InstallTest::kVersion));
        const QString listPath = machine.staged() + QLatin1Char('/') + list;
        QByteArray signedList = readFile(listPath);
        switch (c.then) {
        case Then::Nothing:
            break;
        case Then::ChangeFile:
            writeFile(staged, c.content + "Plugins=/tmp\n");
            break;
        case Then::AddFile:
            writeFile(staged, c.content);
            break;
        case Then::DamageList:
            signedList.replace(signedList.indexOf(" qt.conf") - 1, 1, signedList.at(signedList.indexOf(" qt.conf") - 1) == '0' ? "1" : "0");
            writeFile(listPath, signedList);
            break;
        case Then::RemoveList:
            QFile::remove(listPath);
            break;
        }
        // The requester's own list and the CRC map agree with whatever was staged.
        machine.StagedTest::Machine::record(InstallTest::kVersion);
        const ThinSetupError error = copyStep();
        if (c.installed) {
            EXPECT_TRUE(error.isNoError()) << error.toString().toStdString();
            EXPECT_EQ(readFile(machine.installed(QLatin1String(c.name))), c.content);
        } else {
            EXPECT_TRUE(error.isType(c.refusal)) << error.toString().toStdString();
            EXPECT_FALSE(exists(machine.installed(QLatin1String(c.name))));
            EXPECT_FALSE(exists(machine.installed(QStringLiteral("Velmar.exe"))));
        }
    }
}

// A maker-signed file is the maker's, but not every name's or every release's. nobody stages the
// maker's package of the installed release with another signed program of the maker's under the
// legacy tool's name (which root starts), or the maker's package of one release asked for as
// another, or one whose signed list names no release at all, or the maker's package of an older
// release that the update service did not offer root, and pins its own list of what it staged:
// root refuses, and nothing installed changes. The same release again, a newer one, an older one
// that the update service offers root (it does when a release is withdrawn), each asked for as
// itself, and an older one that root asks for itself, are installed.
TEST_F(Copy, NobodysSignedProgramUnderAnotherNameOrAsAnotherReleaseIsNotInstalled)
{
    ASSERT_EQ(::chmod(machine.root.path().c_str(), 0755), 0);
    const QByteArray otherSignedProgram = readFile(QString::fromStdString(VelmarTest::signedProbe()));
    ASSERT_FALSE(otherSignedProgram.isEmpty());
    const QString legacyTool = QStringLiteral("legacyPM/VelmarLegacyCLI.exe");
    // The maker's package of `release`, staged as the unpack leaves it, and nobody's list of it,
    // with whatever nobody changed in it after the maker signed it.
    const auto stage = [&](const QString& release, const char* planted, bool unversioned) {
        QDir(machine.staged()).removeRecursively();
        stageClient();
        writeFile(machine.staged() + QLatin1Char('/') + legacyTool, readFile(machine.staged() + QStringLiteral("/Velmar.exe")));
        machine.writeStaged({{QStringLiteral("data/release.txt"), release.toUtf8()}});
        ASSERT_TRUE(VelmarTest::signPackageFileList(machine.staged().toStdString(), VelmarTest::developmentSigner(), release));
        if (unversioned) {
            // As the maker signed its lists before they named a release.
            const std::string list = (machine.staged() + QLatin1Char('/') + QLatin1String(Velmar::Services::PackageFileList::kFileName)).toStdString();
            const std::string body = machine.root.at("list-body");
            ASSERT_TRUE(VelmarTest::splitSignedFile(list, body, machine.root.at("list-signature")));
            const QByteArray text = readFile(QString::fromStdString(body));
            writeFile(QString::fromStdString(list), text.mid(text.indexOf('\n') + 1));
            ASSERT_TRUE(VelmarTest::signFile(list, VelmarTest::developmentSigner()));
        }
        // The Staged folder is open to every account, as it is on a machine.
        VelmarTest::runShell("chmod -R a+rwX '" + machine.staged().toStdString() + "'");
        if (planted) {
            const QString path = machine.staged() + QLatin1Char('/') + QLatin1String(planted);
            ASSERT_EQ(VelmarTest::runAsNobody([&] {
                          QFile::remove(path);
                          QFile file(path);
                          return file.open(QIODevice::WriteOnly) && file.write(otherSignedProgram) == otherSignedProgram.size()
                                     && file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeOther)
                              ? 0
                              : 1;
                      }),
                      0);
        }
        machine.StagedTest::Machine::record(release);
    };
    // Asked for by nobody (or by root itself), as the elevated copy of `release`, with nobody's
    // list pinned; `offered` is the version that root learnt from the update service.
    const auto copyAskedForBy = [&](const QString& release, const QString& offered, bool byRoot) {
        const std::string pinned = nobodysListOfStaged(machine.staged());
        EXPECT_FALSE(pinned.empty());
        const auto switches = ThinSetupTest::switches({"/StagedFiles:" + pinned});
        Velmar::ThinSetup::ThinSetupArgsParser* const own = machine.ctl().switches;
        machine.ctl().switches = switches.get();
        machine.ctl().availableUpdate.version = release;
        machine.ctl().releaseOffered = offered;
        std::unique_ptr<RequestedByNobody> requester(byRoot ? nullptr : new RequestedByNobody);
        const ThinSetupError error = copyStep();
        machine.ctl().switches = own;
        machine.ctl().availableUpdate.version = InstallTest::kVersion;
        machine.ctl().releaseOffered.clear();
        return error;
    };
    const auto installedTree = [&] {
        return VelmarTest::runShell("cd '" + machine.install().toStdString()
                                    + "' && find . -printf '%p %y %U %m\\n' | sort && find . -type f -exec sha256sum {} + | sort");
    };

    // The installed release, as root installed it for an honest request.
    stage(InstallTest::kVersion, nullptr, false);
    ASSERT_TRUE(copyAskedForBy(InstallTest::kVersion, QString(), false).isNoError());
    ASSERT_EQ(readFile(machine.installed(QStringLiteral("data/release.txt"))), InstallTest::kVersion.toUtf8());
    const QString older = QStringLiteral("10.5.85.99999");
    const QString oldest = QStringLiteral("10.5.84.1");
    const QString newer = QStringLiteral("10.6.0.1");
    const struct {
        const char* label;
        QString release; // of the maker's package
        const char* planted; // where nobody put another signed program of the maker's
        bool unversioned; // the maker's list names no release
        QString asked; // the version nobody asks the copy to install
        ThinSetupError::value outcome;
        const char* says; // in the refusal
        QString offered = QString(); // what the update service told root; empty: root had no answer
        bool byRoot = false; // root's own run asks, not nobody
    } cases[] = {
        {"another signed program under the legacy tool's name", InstallTest::kVersion, "legacyPM/VelmarLegacyCLI.exe",
         false, InstallTest::kVersion, ThinSetupError::kUpdateDataError, "is not one the maker's list of the package holds"},
        {"another signed program under the client's name", InstallTest::kVersion, "Velmar.exe", false,
         InstallTest::kVersion, ThinSetupError::kUpdateDataError, "is not one the maker's list of the package holds"},
        {"an older release asked for as the installed one", older, nullptr, false, InstallTest::kVersion,
         ThinSetupError::kUpdateDataError, "is version 10.5.85.99999, not the version to install: 10.5.86.45038"},
        {"a release whose list names none", InstallTest::kVersion, nullptr, true, InstallTest::kVersion,
         ThinSetupError::kUpdateDataError, "names no version"},
        {"a release asked for as a newer one", InstallTest::kVersion, nullptr, false, newer,
         ThinSetupError::kUpdateDataError, "not the version to install"},
        {"an older release asked for as itself, root having no word from the update service", older, nullptr, false,
         older, ThinSetupError::kUpdateDataError,
         "version 10.5.85.99999 is older than the installed client's version 10.5.86.45038, and the update service "
         "could not be asked"},
        {"an older release asked for as itself, the update service offering root another", older, nullptr, false,
         older, ThinSetupError::kUpdateDataError, "and the update service offers version 10.5.86.45038",
         InstallTest::kVersion},
        {"the installed release again", InstallTest::kVersion, nullptr, false, InstallTest::kVersion,
         ThinSetupError::kNoError, ""},
        {"a newer release, root having no word from the update service", newer, nullptr, false, newer,
         ThinSetupError::kNoError, ""},
        {"an older release asked for as itself, which the update service offers root", older, nullptr, false, older,
         ThinSetupError::kNoError, "", older},
        {"an older release asked for by root itself", oldest, nullptr, false, oldest, ThinSetupError::kNoError, "",
         QString(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string before = installedTree();
        stage(c.release, c.planted, c.unversioned);
        const ThinSetupError error = copyAskedForBy(c.asked, c.offered, c.byRoot);
        EXPECT_TRUE(error.isType(c.outcome)) << error.toString().toStdString();
        if (c.outcome == ThinSetupError::kNoError) {
            EXPECT_EQ(readFile(machine.installed(QStringLiteral("data/release.txt"))), c.release.toUtf8());
        } else {
            EXPECT_NE(error.toString().indexOf(QLatin1String(c.says)), -1) << error.toString().toStdString();
            EXPECT_EQ(installedTree(), before);
        }
    }
}

// nobody stages a file far larger than the drive of the install folder that holds no block of its
// own (a sparse file): under a name of its own, which it adds to its own list and to the CRC map as
// the elevated copy needs, or in place of a file of the maker's list. Root refuses it before it
// writes more than the maker vouches for: the drive (a few MiB, in a mount namespace of the test's
// own) is never filled, the refusal is the maker's list's, and nothing of it is left.
TEST_F(Copy, NobodysSparseStagedFileTakesNoBlockOfTheInstallFolder)
{
    if (!VelmarTest::inFreshProcess()) {
        std::string output;
        EXPECT_EQ(VelmarTest::runCurrentTestInFreshProcess(&output, "unshare --mount --propagation private"), 0)
            << output;
        return;
    }
    ASSERT_EQ(::chmod(machine.root.path().c_str(), 0755), 0);
    const std::string programFiles = machine.root.at("C/Program Files (x86)");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(programFiles)));
    ASSERT_EQ(::mount("tmpfs", programFiles.c_str(), "tmpfs", 0, "size=4m,mode=0755"), 0) << std::strerror(errno);
    constexpr off_t kPlantedSize = 64LL << 20;
    for (const char* planted : {"big.pak", "data/a.txt"}) {
        SCOPED_TRACE(planted);
        QDir(machine.staged()).removeRecursively();
        stageClient();
        machine.writeStaged({{QStringLiteral("data/a.txt"), "alpha"}});
        ASSERT_TRUE(VelmarTest::signPackageFileList(machine.staged().toStdString(), VelmarTest::developmentSigner(),
                                                    InstallTest::kVersion));
        // The Staged folder is open to every account, as it is on a machine.
        VelmarTest::runShell("chmod -R a+rwX '" + machine.staged().toStdString() + "'");
        const std::string path = machine.staged().toStdString() + '/' + planted;
        ASSERT_EQ(VelmarTest::runAsNobody([&] {
                      ::unlink(path.c_str());
                      const oslayer::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
                      return file.isValid() && ::ftruncate(file.get(), kPlantedSize) == 0 ? 0 : 1;
                  }),
                  0);
        const ThinSetupError error = copyStepAskedForByNobody(machine, [&] { return copyStep(); });
        // A copy that wrote the planted file's bytes would have found the drive full.
        EXPECT_TRUE(error.isType(ThinSetupError::kUpdateDataError)) << error.toString().toStdString();
        EXPECT_NE(error.toString().indexOf(QStringLiteral("is not one the maker's list of the package holds: ")
                                           + machine.staged() + QLatin1Char('/') + QLatin1String(planted)),
                  -1)
            << error.toString().toStdString();
        EXPECT_FALSE(exists(machine.installed(QLatin1String(planted))));
        EXPECT_FALSE(exists(machine.installed(QStringLiteral("Velmar.exe"))));
        EXPECT_EQ(VelmarTest::runShell("find '" + programFiles + "' -name '*.velmarcopy'"), "");
    }
}
