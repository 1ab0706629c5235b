// createYarroCore and setFilePermissions as the service runs them, as root on a machine root of
// the test's own: owners, modes and kept access lists, the requester's own profile, and files
// that a link or a second name would turn into another file.

#include "CommandTestSupport.h"

#include "services/platform/PlatformServiceFolders.h"
#include "services/restrictedaccessmode/RestrictedAccessModeService.h"

#include "tests/helpers/ChildProcess.h"
#include "tests/helpers/TestEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace CommandTest;

namespace {

const QString kDone = QStringLiteral("0\n0\n");

void setRestrictedAccessMode(bool on)
{
    RestrictedAccessModeService::createRestrictedAccessModeServer();
    RestrictedAccessModeService::instance()->setRestrictedAccessMode(on);
}

std::string nobodyName()
{
    const passwd* pw = ::getpwuid(VelmarTest::nobodyUid());
    return pw ? pw->pw_name : "nobody";
}

// Removes the core ini beside the test program, as an earlier run may have left it.
class CoreIni {
public:
    CoreIni() : mPath(QFile::encodeName(Velmar::Services::PlatformService::yarrocoreIniFilename()).toStdString())
    {
        ::unlink(mPath.c_str());
    }
    ~CoreIni() { ::unlink(mPath.c_str()); }
    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};

} // namespace

TEST(CreateYarroCore, CreatesTheFileForAdministratorsWithTheModesListAndRefusesLinks)
{
    ASSERT_EQ(::geteuid(), 0u) << "the service runs as root";
    Machine machine;
    CoreIni ini;
    struct Case {
        bool restricted;
        bool existing;
        const char* ownerAndMode;
        const char* sddl;
    };
    const Case cases[] = {
        // Others read it and never write it, whatever mode a file found there had.
        {false, false, "root 644", "O:BAD:(A;;FA;;;BA)(A;;FR;;;WD)"},
        {false, true, "root 644", "O:BAD:(A;;FA;;;BA)(A;;FR;;;WD)"},
        // An empty list keeps only what the folder passes down; nothing is kept beside the file.
        {true, false, "root 644", "O:SYD:P(A;;FA;;;OW)(A;;FR;;;WD)"},
    };
    for (const Case& c : cases) {
        if (!c.existing)
            ::unlink(ini.path().c_str());
        else
            writeFile(ini.path(), "[x]\n", 0666);
        setRestrictedAccessMode(c.restricted);
        EXPECT_EQ(run({QStringLiteral("createYarroCore")}).reply, kDone + nul()) << c.restricted << c.existing;
        EXPECT_EQ(ownerAndMode(ini.path()), c.ownerAndMode) << c.restricted << c.existing;
        EXPECT_EQ(sddlOf(ini.path()), c.sddl) << c.restricted << c.existing;
    }
    setRestrictedAccessMode(false);

    // A link or a second name at the ini's path is refused, and what it names is untouched.
    // (One test: every case uses the one ini beside the test program.)
    ::unlink(ini.path().c_str());
    const std::string target = VelmarTest::makeSharedTempDir() + "/target";
    writeFile(target, "secret", 0600);
    ASSERT_EQ(::symlink(target.c_str(), ini.path().c_str()), 0);
    Outcome r = run({QStringLiteral("createYarroCore")});
    EXPECT_EQ(r.reply, QStringLiteral("11\n781\n") + nul());
    EXPECT_EQ(ownerAndMode(target), "root 600");

    ::unlink(ini.path().c_str());
    const std::string sameFolderTarget = ini.path() + ".other";
    writeFile(sameFolderTarget, "secret", 0600);
    ASSERT_EQ(::link(sameFolderTarget.c_str(), ini.path().c_str()), 0);
    r = run({QStringLiteral("createYarroCore")});
    EXPECT_EQ(r.reply, QStringLiteral("11\n5\n") + nul());
    EXPECT_EQ(ownerAndMode(sameFolderTarget), "root 600");
    ::unlink(sameFolderTarget.c_str());
}

TEST(SetFilePermissions, AnswersWhatItRecognises)
{
    ASSERT_EQ(::geteuid(), 0u);
    Machine machine;
    struct Case {
        const char* field;
        QString reply;
    };
    const Case cases[] = {
        {"2", kDone},
        {"3", QStringLiteral("3\n0x0000000\n")},
        {"255", QStringLiteral("3\n0x0000000\n")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run({QStringLiteral("setFilePermissions"), QLatin1String(c.field)}, VelmarTest::nobodyUid()).reply,
                  c.reply)
            << c.field;
    EXPECT_EQ(run({QStringLiteral("setFilePermissions")}).reply, QString());
}

// Anything that is not a number is the machine-wide file: it becomes every account's.
TEST(SetFilePermissions, OpensTheMachineFileToUsers)
{
    ASSERT_EQ(::geteuid(), 0u);
    Machine machine;
    VelmarTest::runShell("mkdir -p '" + machine.at("C/ProgramData/Velmar") + "'");
    const std::string file = machine.at("C/ProgramData/Velmar/local.xml");
    writeFile(file, "<x/>", 0600);
    EXPECT_EQ(run({QStringLiteral("setFilePermissions"), QStringLiteral("abc")}, VelmarTest::nobodyUid()).reply,
              kDone);
    EXPECT_EQ(ownerAndMode(file), "root 666");
    EXPECT_EQ(sddlOf(file), "O:SYD:P(A;;FA;;;OW)(A;OICI;GA;;;S-1-5-32-545)(A;OICI;GA;;;S-1-1-0)");
}

// The files of a Windows account are the requester's, in the requester's own profile.
TEST(SetFilePermissions, GivesTheRequesterItsOwnFiles)
{
    ASSERT_EQ(::geteuid(), 0u);
    Machine machine;
    const std::string folder = machine.at("C/Users/" + nobodyName() + "/AppData/Roaming/Velmar");
    VelmarTest::runShell("mkdir -p '" + folder + "'");
    const std::string target = VelmarTest::makeSharedTempDir() + "/target";
    writeFile(target, "secret", 0600);
    writeFile(folder + "/local.xml", "<x/>", 0600);
    writeFile(folder + "/local_a.xml", "<x/>", 0600);
    writeFile(folder + "/LOCAL_B.XML", "<x/>", 0600);
    writeFile(folder + "/other.xml", "<x/>", 0600);

    EXPECT_EQ(run({QStringLiteral("setFilePermissions"), QStringLiteral("1")}, VelmarTest::nobodyUid()).reply, kDone);
    EXPECT_EQ(ownerAndMode(folder + "/local.xml"), nobodyName() + " 644");
    EXPECT_EQ(run({QStringLiteral("setFilePermissions"), QStringLiteral("2")}, VelmarTest::nobodyUid()).reply, kDone);
    EXPECT_EQ(ownerAndMode(folder + "/local_a.xml"), nobodyName() + " 644");
    EXPECT_EQ(ownerAndMode(folder + "/LOCAL_B.XML"), nobodyName() + " 644");
    EXPECT_EQ(ownerAndMode(folder + "/other.xml"), "root 600");

    // A link planted among the matches fails that entry and changes nothing it names; the
    // others are still done.
    ASSERT_EQ(::symlink(target.c_str(), (folder + "/local_link.xml").c_str()), 0);
    writeFile(folder + "/local_c.xml", "<x/>", 0600);
    EXPECT_EQ(run({QStringLiteral("setFilePermissions"), QStringLiteral("2")}, VelmarTest::nobodyUid()).reply,
              QStringLiteral("11\n781\n"));
    EXPECT_EQ(ownerAndMode(target), "root 600");
    EXPECT_EQ(ownerAndMode(folder + "/local_c.xml"), nobodyName() + " 644");

    // A second name of a file elsewhere is refused the same way.
    ::unlink((folder + "/local_link.xml").c_str());
    const std::string other = machine.at("C/hard-target");
    writeFile(other, "secret", 0600);
    ASSERT_EQ(::link(other.c_str(), (folder + "/local_hard.xml").c_str()), 0);
    EXPECT_EQ(run({QStringLiteral("setFilePermissions"), QStringLiteral("2")}, VelmarTest::nobodyUid()).reply,
              QStringLiteral("11\n5\n"));
    EXPECT_EQ(ownerAndMode(other), "root 600");

    // Another account's file that the requester moved into its own folder stays that account's.
    ::unlink((folder + "/local_hard.xml").c_str());
    writeFile(folder + "/local_daemons.xml", "secret", 0600);
    ASSERT_EQ(::chown((folder + "/local_daemons.xml").c_str(), 1, 1), 0);
    EXPECT_EQ(run({QStringLiteral("setFilePermissions"), QStringLiteral("2")}, VelmarTest::nobodyUid()).reply,
              QStringLiteral("11\n5\n"));
    EXPECT_EQ(ownerAndMode(folder + "/local_daemons.xml"), "daemon 600");

    // The requester's profile, never the service's own.
    EXPECT_FALSE(exists(machine.at("C/Users/root")));
}
