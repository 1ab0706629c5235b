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
    // Every reply but the skipped request's ends with its NUL, as every other command's does.
    const Case cases[] = {
        {"2", kDone + nul()},
        {"3", QStringLiteral("3\n0x0000000\n") + nul()},
        {"255", QStringLiteral("3\n0x0000000\n") + nul()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run({QStringLiteral("setFilePermissions"), QLatin1String(c.field)}, VelmarTest::nobodyUid()).reply,
                  c.reply)
            << c.field;
    EXPECT_EQ(run({QStringLiteral("setFilePermissions")}).reply, QString());
}

// Root opens root's own machine file, in the product's folder that root made, to every account
// (anything that is not a number is the machine file); any other settings file is changed with
// the requester's rights and only when it is the requester's own. Another account's file, and
// one of root's that the requester moved into its own profile, stay as they were.
TEST(SetFilePermissions, ChangesRootsMachineFileAndOnlyTheRequestersOwnFiles)
{
    ASSERT_EQ(::geteuid(), 0u);
    Machine machine;
    const std::string data = machine.at("C/ProgramData/Velmar");
    const std::string profile = machine.at("C/Users/" + nobodyName());
    const std::string roaming = profile + "/AppData/Roaming/Velmar";
    VelmarTest::runShell("mkdir -p '" + data + "' '" + roaming + "' && chown -R nobody '" + profile + "'");
    const uid_t nobody = VelmarTest::nobodyUid();
    const uid_t daemon = 1;
    const QString refused = QStringLiteral("11\n5\n") + nul();
    struct Case {
        const char* field;
        std::string file;
        uid_t owner;
        unsigned mode;
        QString reply;
        std::string after;
    };
    const Case cases[] = {
        {"abc", data + "/local.xml", 0, 0644, kDone + nul(), "root 666"},
        // A private file of root's that an account renamed to the machine file's name stays private.
        {"0", data + "/local.xml", 0, 0600, refused, "root 600"},
        {"0", data + "/local.xml", daemon, 0600, refused, "daemon 600"},
        {"0", data + "/local.xml", nobody, 0600, kDone + nul(), nobodyName() + " 666"},
        {"1", roaming + "/local.xml", nobody, 0600, kDone + nul(), nobodyName() + " 644"},
        // An owner that took its own bits away gets them back.
        {"2", roaming + "/local_a.xml", nobody, 0, kDone + nul(), nobodyName() + " 644"},
        {"1", roaming + "/local.xml", 0, 0600, refused, "root 600"},
        {"2", roaming + "/local_b.xml", 0, 0600, refused, "root 600"},
        {"2", roaming + "/local_c.xml", daemon, 0600, refused, "daemon 600"},
    };
    for (const Case& c : cases) {
        writeFile(c.file, "<x/>", c.mode);
        ASSERT_EQ(::chown(c.file.c_str(), c.owner, c.owner == nobody ? VelmarTest::nobodyGid() : c.owner), 0);
        EXPECT_EQ(run({QStringLiteral("setFilePermissions"), QLatin1String(c.field)}, nobody).reply, c.reply)
            << c.field << " " << c.file;
        EXPECT_EQ(ownerAndMode(c.file), c.after) << c.field << " " << c.file;
        if (c.owner == 0 && c.field == std::string("abc"))
            EXPECT_EQ(sddlOf(c.file), "O:SYD:P(A;;FA;;;OW)(A;OICI;GA;;;S-1-5-32-545)(A;OICI;GA;;;S-1-1-0)");
        ::unlink(c.file.c_str());
    }
    // The requester's profile, never the service's own.
    EXPECT_FALSE(exists(machine.at("C/Users/root")));
}

// Links and second names among the matches fail that entry and change nothing they name; the
// other entries are still done, and only those that the name pattern matches.
TEST(SetFilePermissions, ChangesNothingThroughALinkOrASecondName)
{
    ASSERT_EQ(::geteuid(), 0u);
    Machine machine;
    const std::string profile = machine.at("C/Users/" + nobodyName());
    const std::string folder = profile + "/AppData/Roaming/Velmar";
    VelmarTest::runShell("mkdir -p '" + folder + "'");
    const std::string target = VelmarTest::makeSharedTempDir() + "/target";
    writeFile(target, "secret", 0600);
    writeFile(folder + "/LOCAL_B.XML", "<x/>", 0600);
    writeFile(folder + "/other.xml", "<x/>", 0600);
    writeFile(folder + "/local_c.xml", "<x/>", 0600);
    VelmarTest::runShell("chown -R nobody '" + profile + "'");

    ASSERT_EQ(::symlink(target.c_str(), (folder + "/local_link.xml").c_str()), 0);
    EXPECT_EQ(run({QStringLiteral("setFilePermissions"), QStringLiteral("2")}, VelmarTest::nobodyUid()).reply,
              QStringLiteral("11\n781\n") + nul());
    EXPECT_EQ(ownerAndMode(target), "root 600");
    EXPECT_EQ(ownerAndMode(folder + "/local_c.xml"), nobodyName() + " 644");
    EXPECT_EQ(ownerAndMode(folder + "/LOCAL_B.XML"), nobodyName() + " 644");
    EXPECT_EQ(ownerAndMode(folder + "/other.xml"), nobodyName() + " 600");

    // A second name of a file elsewhere is refused the same way.
    ::unlink((folder + "/local_link.xml").c_str());
    const std::string other = machine.at("C/hard-target");
    writeFile(other, "secret", 0600);
    ASSERT_EQ(::chown(other.c_str(), VelmarTest::nobodyUid(), VelmarTest::nobodyGid()), 0);
    ASSERT_EQ(::link(other.c_str(), (folder + "/local_hard.xml").c_str()), 0);
    EXPECT_EQ(run({QStringLiteral("setFilePermissions"), QStringLiteral("2")}, VelmarTest::nobodyUid()).reply,
              QStringLiteral("11\n5\n") + nul());
    EXPECT_EQ(ownerAndMode(other), nobodyName() + " 600");

    // A link in place of the folder to another account's private folder: the requester does not
    // even learn whether its names match.
    const std::string daemons = machine.at("C/DaemonsVelmar");
    VelmarTest::runShell("rm -rf '" + folder + "' && mkdir -p '" + daemons + "'");
    writeFile(daemons + "/local_d.xml", "secret", 0600);
    VelmarTest::runShell("chown -R 1:1 '" + daemons + "' && chmod 700 '" + daemons + "'");
    ASSERT_EQ(::symlink(daemons.c_str(), folder.c_str()), 0);
    EXPECT_EQ(run({QStringLiteral("setFilePermissions"), QStringLiteral("2")}, VelmarTest::nobodyUid()).reply,
              kDone + nul());
    EXPECT_EQ(ownerAndMode(daemons + "/local_d.xml"), "daemon 600");
}
