// The write side of security descriptors, privileges and the shell's elevated start.

#include "oslayer/ElevationResult.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/Files.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/Privileges.h"
#include "oslayer/SecurityDescriptor.h"
#include "oslayer/SetSecurityInfo.h"
#include "oslayer/ShellExecute.h"
#include "oslayer/UniqueFd.h"
#include "oslayer/Utf.h"
#include "tests/helpers/ChildProcess.h"
#include "tests/helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace oslayer;

namespace {

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

DWORD apply(const std::string& path, const char* sddl, DWORD flags, const Sid* owner = nullptr)
{
    SecurityDescriptorPtr sd;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(Utf8ToUtf16(sddl), SDDL_REVISION_1, sd))
        return GetLastError();
    return SetNamedSecurityInfoW(Utf8ToUtf16(path), SE_FILE_OBJECT, flags | (owner ? OWNER_SECURITY_INFORMATION : 0),
                                 owner, nullptr, &sd->dacl, nullptr);
}

// A fresh file or folder <folder>/object<n> with mode `before`.
std::string freshObject(const std::string& folder, int n, bool isFolder, mode_t before)
{
    const std::string path = folder + "/object" + std::to_string(n);
    if (isFolder)
        ::mkdir(path.c_str(), 0700);
    else
        std::ofstream(path) << "x";
    ::chmod(path.c_str(), before);
    return path;
}

} // namespace

TEST(SddlParse, ReadsTheModesConstantsAndRefusesTheRest)
{
    struct Case {
        const char* text;
        bool ok;
        size_t entries;
    };
    for (const Case& c : {Case {"D:", true, 0}, Case {"D:(A;OICI;GA;;;WD)", true, 1},
                          Case {"D:(A;;FR;;;AU)(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)", true, 3},
                          Case {"D:(D;OICI;GA;;;BG)(D;OICI;GA;;;AN)(A;OICI;GRGWGX;;;AU)(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)", true, 5},
                          Case {"O:BAD:P(A;;0x1f01ff;;;S-1-5-32-544)", true, 1}, Case {"D:(A;;GA;;;XX)", false, 0},
                          Case {"D:(Q;;GA;;;WD)", false, 0}, Case {"D:(A;;GA;;WD)", false, 0}, Case {"D:(A;;GA;;;WD", false, 0},
                          Case {"D:(A;;GA;;;OW;x)", false, 0}}) {
        SCOPED_TRACE(c.text);
        SecurityDescriptorPtr sd;
        ASSERT_EQ(ConvertStringSecurityDescriptorToSecurityDescriptorW(Utf8ToUtf16(c.text), SDDL_REVISION_1, sd), c.ok);
        if (c.ok) {
            EXPECT_EQ(sd->dacl.entries.size(), c.entries);
            EXPECT_EQ("D:" + std::string(sd->daclProtected ? "P" : "") + AclToSddl(sd->dacl),
                      std::string(c.text).substr(std::string(c.text).find("D:")));
        }
    }
    // Blanks between tokens, as texts written for people have them, carry nothing.
    SecurityDescriptorPtr spaced;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        u"D:(A; OICI; FR;;; AU)(A; OICI; GA;;; SY)(A; OICI; GA;;; BA)(A; OICI; FRFW;;;SU)", SDDL_REVISION_1, spaced));
    EXPECT_EQ(AclToSddl(spaced->dacl), "(A;OICI;FR;;;AU)(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)(A;OICI;FRFW;;;SU)");
    SecurityDescriptorPtr sd;
    EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(u"D:", 2, sd));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(SetNamedSecurityInfo, MapsDaclsToTheNearestModeAndKeepsTheText)
{
    VelmarTest::ScopedMachineRoot root;
    const std::string folder = root.at("f");
    ASSERT_TRUE(CreateDirectories(folder + "/sub", 0700));
    const std::string file = folder + "/file";
    std::ofstream(file) << "x";
    ::chmod(file.c_str(), 0600);
    ::chmod(folder.c_str(), 0755);
    struct Case {
        std::string path;
        const char* sddl;
        DWORD flags;
        mode_t mode;
    };
    const DWORD prot = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
    const DWORD unprot = DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION;
    for (const Case& c : {Case {file, "D:(A;OICI;GA;;;WD)", prot, 0666}, Case {folder + "/sub", "D:(A;OICI;GA;;;WD)", prot, 0777},
                          Case {file, "D:(A;;FR;;;AU)(A;OICI;GA;;;SY)", DACL_SECURITY_INFORMATION, 0644},
                          Case {folder + "/sub", "D:(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)", prot, 0755},
                          Case {folder + "/sub", "D:(A;OICI;FR;;;AU)(A;OICI;GA;;;SY)(A;OICI;FRFW;;;SU)", prot, 0755},
                          Case {file, "D:", unprot, 0644}, // the parent is not open to others
                          Case {folder, "D:(A;OICI;GA;;;WD)", prot, 0777},
                          Case {file, "D:", unprot, 0666}}) { // now it is
        SCOPED_TRACE(c.path + " " + c.sddl);
        ASSERT_EQ(apply(c.path, c.sddl, c.flags), ERROR_SUCCESS);
        EXPECT_EQ(modeOf(c.path), c.mode);
    }
    const Sid admins = SidAdministrators();
    ASSERT_EQ(apply(file, "D:(A;;FR;;;AU)(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)", DACL_SECURITY_INFORMATION, &admins), ERROR_SUCCESS);
    SecurityDescriptor kept;
    ASSERT_EQ(GetNamedSecurityInfoW(Utf8ToUtf16(file), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, kept),
              ERROR_SUCCESS);
    EXPECT_EQ(kept.owner, "BA");
    EXPECT_EQ(kept.dacl, "(A;;FR;;;AU)(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)");
}

// Inheritable entries reach what is created in the folder later, whoever creates it and whatever
// its umask; a list without them, or a folder that inherits from a closed parent, passes nothing on.
TEST(SetNamedSecurityInfo, InheritableEntriesReachNewChildren)
{
    VelmarTest::ScopedMachineRoot root;
    const std::string top = root.at("top");
    ASSERT_TRUE(CreateDirectories(top + "/inner", 0755));
    const DWORD prot = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
    const DWORD unprot = DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION;
    const mode_t oldMask = ::umask(022);
    struct Case {
        std::string folder;
        const char* sddl;
        DWORD flags;
        mode_t childFolder, childFile;
    };
    int n = 0;
    for (const Case& c : {Case {top, "D:(A;OICI;GA;;;WD)", prot, 0777, 0666},
                          Case {top + "/inner", "D:", unprot, 0777, 0666}, // takes its parent's
                          Case {top, "D:(A;;GA;;;WD)", prot, 0755, 0644},
                          Case {top + "/inner", "D:", unprot, 0755, 0644},
                          Case {top, "D:(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)", prot, 0755, 0644}}) {
        SCOPED_TRACE(c.folder + " " + c.sddl);
        ASSERT_EQ(apply(c.folder, c.sddl, c.flags), ERROR_SUCCESS);
        const std::string child = c.folder + "/child" + std::to_string(++n);
        ASSERT_EQ(::mkdir(child.c_str(), 0777), 0);
        std::ofstream(child + ".txt") << "x";
        EXPECT_EQ(modeOf(child), c.childFolder);
        EXPECT_EQ(modeOf(child + ".txt"), c.childFile);
    }
    ::umask(oldMask);
}

// A folder that stood before takes from its parent only what narrows it: an open parent widens
// neither its mode nor what it passes down, a closed one narrows both; a list of its own applies
// as on any folder.
TEST(SetSecurityInfoOnExisting, WhatTheParentPassesDownNeverWidensIt)
{
    VelmarTest::ScopedMachineRoot root;
    const std::string open = root.at("open");
    const std::string closed = root.at("closed");
    ASSERT_TRUE(CreateDirectories(open, 0755) && CreateDirectories(closed, 0755));
    const DWORD prot = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
    const DWORD unprot = DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION;
    ASSERT_EQ(apply(open, "D:(A;OICI;GA;;;WD)", prot), ERROR_SUCCESS);
    ASSERT_EQ(apply(closed, "D:(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)", prot), ERROR_SUCCESS);
    const mode_t oldMask = ::umask(022);
    struct Case {
        const char* name;
        std::string parent;
        mode_t before;
        const char* stood; // the list the folder had before; null: what it took from its parent
        const char* sddl;
        mode_t after, childFolder;
    };
    const Case cases[] = {
        {"a private folder below an open one", open, 0700, "D:(A;;FA;;;OW)", "D:", 0700, 0755},
        {"an owner-only list below an open one", open, 0700, "D:(A;OICI;FA;;;OW)", "D:", 0700, 0700},
        {"an open folder below a closed one", closed, 0777, "D:(A;OICI;GA;;;WD)", "D:", 0755, 0755},
        {"a list of its own", open, 0700, nullptr, "D:(A;OICI;GA;;;WD)", 0777, 0777},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = freshObject(c.parent, ++n, true, 0700);
        if (c.stood)
            ASSERT_EQ(apply(folder, c.stood, prot), ERROR_SUCCESS);
        ::chmod(folder.c_str(), c.before);
        UniqueFd self(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        UniqueFd above(::open(c.parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        SecurityDescriptorPtr sd;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(Utf8ToUtf16(c.sddl), SDDL_REVISION_1, sd));
        const DWORD flags = std::string(c.sddl) == "D:" ? unprot : prot;
        ASSERT_EQ(SetSecurityInfoOnExisting(self.get(), above.get(), flags, nullptr, &sd->dacl), ERROR_SUCCESS);
        EXPECT_EQ(modeOf(folder), c.after);
        const std::string child = folder + "/child";
        ASSERT_EQ(::mkdir(child.c_str(), 0777), 0);
        EXPECT_EQ(modeOf(child), c.childFolder);
    }
    ::umask(oldMask);
}

// A log file with the restricted access mode off is made its owner's alone this way.
TEST(SetNamedSecurityInfo, DaclAllowingOnlyTheOwnerShutsOutEveryoneElse)
{
    VelmarTest::ScopedMachineRoot root;
    const std::string folder = root.at("owner-only");
    ASSERT_TRUE(CreateDirectories(folder, 0755));
    struct Case {
        bool isFolder;
        mode_t before;
        const char* sddl;
        DWORD flags;
        mode_t after;
    };
    const DWORD prot = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
    const Case cases[] = {
        {false, 0666, "D:(A;;GA;;;OW)", prot, 0600},
        {false, 0200, "D:(A;;GA;;;OW)", prot, 0600},
        {true, 0777, "D:(A;;GA;;;OW)", prot, 0700},
        {true, 0055, "D:(A;OICI;FR;;;OW)", prot, 0700}, // the owner keeps traversal of a folder
        {false, 0644, "D:(D;;GA;;;BG)(A;;FR;;;OW)", DACL_SECURITY_INFORMATION, 0600}, // deny entries open nothing
        {false, 0600, "D:(A;;GA;;;OW)(A;OICI;GA;;;SY)", prot, 0644}, // another trustee: not the owner's alone
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = freshObject(folder, n++, c.isFolder, c.before);
        SCOPED_TRACE(path + " " + c.sddl);
        ASSERT_EQ(modeOf(path), c.before);
        ASSERT_EQ(apply(path, c.sddl, c.flags), ERROR_SUCCESS);
        EXPECT_EQ(modeOf(path), c.after);
    }
    SecurityDescriptor kept;
    ASSERT_EQ(GetNamedSecurityInfoW(Utf8ToUtf16(folder + "/object0"), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, kept),
              ERROR_SUCCESS);
    EXPECT_EQ(kept.dacl, "P(A;;GA;;;OW)");
}

// A deny entry takes away what it names from the classes it covers, unless an earlier entry
// already decided that right; the mode never grants more than the text.
TEST(SetNamedSecurityInfo, DenyEntriesTakeAwayWhatTheyName)
{
    VelmarTest::ScopedMachineRoot root;
    const std::string folder = root.at("deny");
    ASSERT_TRUE(CreateDirectories(folder, 0755));
    std::u16string nobody;
    ASSERT_TRUE(ConvertSidToStringSidW(SidForUid(VelmarTest::nobodyUid()), nobody));
    struct Case {
        bool isFolder;
        std::string sddl;
        mode_t after;
    };
    const Case cases[] = {
        {false, "D:(D;;GA;;;WD)(A;;GA;;;WD)", 0000},
        {true, "D:(D;;GA;;;WD)(A;OICI;GA;;;WD)", 0000},
        {false, "D:(D;;GW;;;WD)(A;;GA;;;WD)", 0444},
        {false, "D:(A;;GA;;;WD)(D;;GA;;;WD)", 0666}, // the allow came first
        {false, "D:(D;;GW;;;AU)(A;;GA;;;OW)(A;;GA;;;WD)", 0444},
        {false, "D:(D;;GA;;;" + Utf16ToUtf8(nobody) + ")(A;;GA;;;WD)", 0600}, // one account: the others lose it
        {false, "D:(D;;GA;;;OW)(A;;GA;;;WD)", 0066},
        {true, "D:(D;OICI;GA;;;BG)(D;OICI;GA;;;AN)(A;OICI;GRGWGX;;;AU)(A;OICI;GA;;;SY)", 0777}, // no such accounts here
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = freshObject(folder, n++, c.isFolder, 0600);
        SCOPED_TRACE(path + " " + c.sddl);
        ASSERT_EQ(apply(path, c.sddl.c_str(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION),
                  ERROR_SUCCESS);
        EXPECT_EQ(modeOf(path), c.after);
    }
}

TEST(SetNamedSecurityInfo, RefusesWhatItCannotApplyAndChangesNothing)
{
    VelmarTest::ScopedMachineRoot root;
    const std::string folder = root.at("refused");
    ASSERT_TRUE(CreateDirectories(folder, 0755));
    const std::string file = folder + "/file";
    std::ofstream(file) << "x";
    ::chmod(file.c_str(), 0640);
    SecurityDescriptorPtr sd;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(u"D:(A;;GA;;;OW)", SDDL_REVISION_1, sd));
    struct Case {
        std::string path;
        SE_OBJECT_TYPE type;
        DWORD flags;
        const ACL* dacl;
        DWORD error;
    };
    const DWORD both = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION |
                       UNPROTECTED_DACL_SECURITY_INFORMATION;
    const Case cases[] = {
        {file, SE_FILE_OBJECT, both, &sd->dacl, ERROR_INVALID_PARAMETER},
        {file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, ERROR_INVALID_PARAMETER},
        {file, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, &sd->dacl, ERROR_NOT_SUPPORTED},
        {folder + "/missing", SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, &sd->dacl, ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(SetNamedSecurityInfoW(Utf8ToUtf16(c.path), c.type, c.flags, nullptr, nullptr, c.dacl, nullptr), c.error);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(modeOf(file), 0640u);
}

// Only the owner (or root) may set an access list, also one that leaves the mode as it is; another
// account only when the list it has grants that account WRITE_DAC and the new list is that list.
TEST(SetNamedSecurityInfo, OnlyTheOwnerSetsTheDacl)
{
    // A machine root every account reaches, as a machine's is: the kept lists are read as nobody.
    const std::string shared = VelmarTest::makeSharedTempDir();
    const std::string machine = shared + "/root";
    ASSERT_EQ(::mkdir(machine.c_str(), 0755), 0);
    const char* previous = std::getenv("VELMAR_MACHINE_ROOT");
    const std::string previousRoot = previous ? previous : "";
    ::setenv("VELMAR_MACHINE_ROOT", machine.c_str(), 1);
    struct Restore {
        bool had;
        std::string root;
        ~Restore() { had ? ::setenv("VELMAR_MACHINE_ROOT", root.c_str(), 1) : ::unsetenv("VELMAR_MACHINE_ROOT"); }
    } restore{previous != nullptr, previousRoot};
    ASSERT_EQ(PrepareMachineRoot(), ERROR_SUCCESS);
    const std::string rootsFile = shared + "/roots";
    const std::string nobodysFile = shared + "/nobodys";
    std::ofstream(rootsFile) << "x";
    std::ofstream(nobodysFile) << "x";
    ::chmod(rootsFile.c_str(), 0644);
    ::chmod(nobodysFile.c_str(), 0400);
    ASSERT_EQ(::chown(nobodysFile.c_str(), VelmarTest::nobodyUid(), VelmarTest::nobodyGid()), 0);
    const DWORD prot = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
    // Root's folders whose lists root set: open to everyone, and readable by everyone only.
    const char* const open = "D:(A;OICI;GA;;;WD)";
    const char* const readable = "D:(A;OICI;FR;;;WD)(A;OICI;GA;;;SY)";
    const std::string openFolder = freshObject(shared, 1, true, 0755);
    const std::string readableFolder = freshObject(shared, 2, true, 0755);
    ASSERT_EQ(apply(openFolder, open, prot), ERROR_SUCCESS);
    ASSERT_EQ(apply(readableFolder, readable, prot), ERROR_SUCCESS);
    ASSERT_EQ(modeOf(openFolder), 0777u);
    ASSERT_EQ(modeOf(readableFolder), 0755u);

    struct Case {
        const std::string& path;
        const char* sddl;
        DWORD error;
        mode_t after;
    };
    const Case cases[] = {
        {rootsFile, "D:(A;;GA;;;OW)", ERROR_ACCESS_DENIED, 0644},
        {rootsFile, "D:(A;;FR;;;AU)(A;OICI;GA;;;SY)", ERROR_ACCESS_DENIED, 0644}, // would keep 0644
        {nobodysFile, "D:(A;;GA;;;OW)", ERROR_SUCCESS, 0600},
        {openFolder, open, ERROR_SUCCESS, 0777},                   // the refresh
        {openFolder, "D:(A;;GA;;;OW)", ERROR_ACCESS_DENIED, 0777}, // a change
        {openFolder, "D:(A;OICI;GA;;;WD)(A;;FA;;;SY)", ERROR_ACCESS_DENIED, 0777}, // same mode, other list
        {readableFolder, readable, ERROR_ACCESS_DENIED, 0755},     // no WRITE_DAC for everyone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.sddl);
        EXPECT_EQ(VelmarTest::runAsNobody([&] { return static_cast<int>(apply(c.path, c.sddl, prot)); }),
                  static_cast<int>(c.error));
        EXPECT_EQ(modeOf(c.path), c.after);
    }
    SecurityDescriptor kept;
    ASSERT_EQ(GetNamedSecurityInfoW(Utf8ToUtf16(openFolder), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, kept), ERROR_SUCCESS);
    EXPECT_EQ(kept.dacl, "P(A;OICI;GA;;;WD)");
}

TEST(SetNamedSecurityInfo, LinksAreNotFollowedAndOwnersChangeOnlyAsRoot)
{
    VelmarTest::ScopedMachineRoot root;
    const std::string shared = VelmarTest::makeSharedTempDir();
    const std::string target = shared + "/target";
    std::ofstream(target) << "x";
    ::chmod(target.c_str(), 0600);
    ASSERT_EQ(::symlink(target.c_str(), (shared + "/link").c_str()), 0);
    ASSERT_EQ(apply(shared + "/link", "D:(A;OICI;GA;;;WD)", DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION),
              ERROR_SUCCESS);
    EXPECT_EQ(modeOf(target), 0600u);

    const std::string own = shared + "/own";
    const int result = VelmarTest::runAsNobody([&] {
        std::ofstream(own) << "x";
        const Sid admins = SidAdministrators();
        return static_cast<int>(apply(own, "D:(A;OICI;GA;;;WD)", DACL_SECURITY_INFORMATION, &admins));
    });
    EXPECT_EQ(result, static_cast<int>(ERROR_INVALID_OWNER & 0xFF));
}

TEST(Privileges, TakeOwnershipOnlyWhenElevated)
{
    LUID luid;
    EXPECT_FALSE(LookupPrivilegeValueW(u"", u"SeNoSuchPrivilege", luid));
    EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_PRIVILEGE);
    auto adjust = [] {
        TokenHandle token;
        LUID take;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, token) ||
            !LookupPrivilegeValueW(u"", u"SeTakeOwnershipPrivilege", take) ||
            !AdjustTokenPrivileges(token, false, take, SE_PRIVILEGE_ENABLED))
            return -1;
        return GetLastError() == ERROR_NOT_ALL_ASSIGNED ? 1 : 0;
    };
    EXPECT_EQ(adjust(), ::geteuid() == 0 ? 0 : 1);
    EXPECT_EQ(VelmarTest::runAsNobody(adjust), 1);
}

TEST(ShellExecute, ReadsExitCodesAndTellsASignalFromANormalExit)
{
    struct Case {
        const char* script;
        DWORD code;
    };
    for (const Case& c : {Case {"exit 1", 1}, Case {"exit 0", 0}, Case {"kill -9 $$", 128 + 9}}) {
        SCOPED_TRACE(c.script);
        SHELLEXECUTEINFOW info;
        info.fMask = SEE_MASK_NOCLOSEPROCESS;
        info.lpVerb = u"open";
        info.lpFile = u"/bin/sh";
        info.lpParameters = Utf8ToUtf16(std::string("-c \"") + c.script + "\"");
        ASSERT_TRUE(ShellExecuteExW(info));
        ASSERT_TRUE(info.hProcess);
        EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
        DWORD code = STILL_ACTIVE;
        ASSERT_TRUE(GetExitCodeProcess(info.hProcess, code));
        EXPECT_EQ(code, c.code);
    }
}

TEST(ShellExecute, RefusedElevationIsCancelled)
{
    SHELLEXECUTEINFOW info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = u"runas";
    info.lpFile = u"/bin/true";
    SetElevationPromptRefusedForTest(true);
    EXPECT_FALSE(ShellExecuteExW(info));
    EXPECT_EQ(GetLastError(), ERROR_CANCELLED);
    SetElevationPromptRefusedForTest(false);

    // An ordinary user without sudo rules or a polkit agent cannot be elevated.
    const int result = VelmarTest::runAsNobody([] {
        SHELLEXECUTEINFOW asked;
        asked.lpVerb = u"runas";
        asked.lpFile = u"/bin/true";
        ::setenv("PATH", "/usr/bin:/bin", 1);
        const bool started = ShellExecuteExW(asked);
        return started ? 2 : (GetLastError() == ERROR_CANCELLED ? 0 : 1);
    });
    if (::access("/usr/bin/pkexec", X_OK) != 0) {
        EXPECT_EQ(result, 0);
    }
}

// A program elevated through a launcher that ends at once (as ExitProcess does, past every exit
// handler) still reports how it ended to its caller.
TEST(ShellExecute, AnElevatedProgramEndingAtOnceReportsItsCode)
{
    ASSERT_EQ(::geteuid(), 0u) << "needs root, as the elevated side runs";
    SetElevationLauncherForTest({"/usr/bin/env"});
    for (const DWORD code : {DWORD(0), DWORD(7), DWORD(1223 & 0xFF)}) {
        SCOPED_TRACE(code);
        SHELLEXECUTEINFOW info;
        info.fMask = SEE_MASK_NOCLOSEPROCESS;
        info.lpVerb = u"runas";
        info.lpFile = Utf8ToUtf16(EXIT_PROBE);
        info.lpParameters = Utf8ToUtf16(std::to_string(code));
        ASSERT_TRUE(ShellExecuteExW(info));
        EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
        DWORD reported = STILL_ACTIVE;
        ASSERT_TRUE(GetExitCodeProcess(info.hProcess, reported));
        EXPECT_EQ(reported, code);
    }
    SetElevationLauncherForTest({});
}

// A program that started and was killed before it could report ends as its launcher passed it on
// (128 + the signal); only a launcher that never started it counts as a refused prompt.
TEST(ShellExecute, AKilledElevatedProgramIsToldFromOneThatNeverStarted)
{
    ASSERT_EQ(::geteuid(), 0u) << "needs root, as the elevated side runs";
    struct Case {
        const char* launcher;
        const char* argument;
        DWORD code;
    };
    for (const Case& c : {Case {"/usr/bin/env", "kill", 128 + 9}, Case {"/bin/false", "0", ERROR_CANCELLED}}) {
        SCOPED_TRACE(c.launcher);
        SetElevationLauncherForTest({c.launcher});
        SHELLEXECUTEINFOW info;
        info.fMask = SEE_MASK_NOCLOSEPROCESS;
        info.lpVerb = u"runas";
        info.lpFile = Utf8ToUtf16(EXIT_PROBE);
        info.lpParameters = Utf8ToUtf16(c.argument);
        ASSERT_TRUE(ShellExecuteExW(info));
        EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
        DWORD reported = STILL_ACTIVE;
        ASSERT_TRUE(GetExitCodeProcess(info.hProcess, reported));
        EXPECT_EQ(reported, c.code);
    }
    SetElevationLauncherForTest({});
}

// The report's channel is named in a variable the sudo rule keeps, so any account may name a
// listener of its own: one whose backlog is full from the start, or fills with the start report
// and is never read. The root program never waits on it and ends with its own code.
TEST(ShellExecute, AnElevatedProgramNeverWaitsOnAChannelAnotherAccountChose)
{
    ASSERT_EQ(::geteuid(), 0u) << "needs root, as the elevated side runs";
    for (const bool fullFromTheStart : {true, false}) {
        SCOPED_TRACE(fullFromTheStart ? "backlog full from the start" : "backlog filled by the start report");
        unsigned char random[16];
        ASSERT_EQ(::getrandom(random, sizeof random, 0), static_cast<ssize_t>(sizeof random));
        std::string name;
        for (unsigned char byte : random) {
            name += "0123456789abcdef"[byte >> 4];
            name += "0123456789abcdef"[byte & 15];
        }
        VelmarTest::ForkedHolder nobodysListener([&](const VelmarTest::ForkedHolder::Keep& keep) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(VelmarTest::nobodyGid()) != 0 ||
                ::setuid(VelmarTest::nobodyUid()) != 0)
                return keep(false);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            const std::string full = "velmar-elevation-" + name;
            std::memcpy(address.sun_path + 1, full.data(), full.size());
            const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + full.size());
            const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), size) != 0 || ::listen(listener, 0) != 0)
                return keep(false);
            // Connections of its own until the next one would wait.
            for (bool full = !fullFromTheStart; !full;) {
                const int filler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
                if (::connect(filler, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
                    if (errno != EAGAIN)
                        return keep(false);
                    full = true;
                }
            }
            keep(true);
        });
        ASSERT_TRUE(nobodysListener.holding());

        const std::string variable = std::string(kElevationResultVariable) + "=" + name;
        char* argv[] = {const_cast<char*>(EXIT_PROBE), const_cast<char*>("7"), nullptr};
        std::vector<char*> envp {const_cast<char*>(variable.c_str())};
        for (char** entry = environ; *entry; ++entry)
            envp.push_back(*entry);
        envp.push_back(nullptr);
        pid_t probe = -1;
        ASSERT_EQ(::posix_spawn(&probe, EXIT_PROBE, nullptr, nullptr, argv, envp.data()), 0);
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, probe, 0));
        ASSERT_GE(pidfd, 0);
        pollfd ended {pidfd, POLLIN, 0};
        int polled;
        do
            polled = ::poll(&ended, 1, 30 * 1000); // the bound of a wait that would never end
        while (polled < 0 && errno == EINTR);
        EXPECT_EQ(polled, 1) << "the root program waits on the other account's listener";
        if (polled != 1)
            ::kill(probe, SIGKILL);
        ::close(pidfd);
        int status = 0;
        ASSERT_EQ(::waitpid(probe, &status, 0), probe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    }
}
