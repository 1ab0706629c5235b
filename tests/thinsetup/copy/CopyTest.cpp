// The elevated copy of the staged client into the install folder: what is copied, skipped and
// linked, the progress, the files that are replaced while another program holds them, and what
// a Staged folder changed by someone else can and cannot make the copy do.
#include "tests/thinsetup/support/InstallMachine.h"

#include "ThinSetup/controllers/VelmarFolderController.h"
#include "oslayer/Files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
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
    // The client program is large; without it the update is below 100 bytes.
    files.removeAll(QStringLiteral("Velmar.exe"));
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
    const QString target = machine.install() + QLatin1Char('/');
    QDir().mkpath(machine.install());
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

} // namespace
