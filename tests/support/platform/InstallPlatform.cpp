#include "InstallPlatform.h"

#include "RecorderRecord.h"
#include "SigningFixtures.h"
#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"
#include "helpers/VersionSection.h"
#include "helpers/ZipMaker.h"

#include "oslayer/Connectivity.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/Registry.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace VelmarTest {

const char* const kRuntimeInstallers[6] = {"vcredist_x64_vs2015.exe", "vcredist_x86_vs2015.exe", "vcredist_x64.exe",
                                           "vcredist_x86.exe",        "vcredist_x64_vs2010.exe", "vcredist_x86_vs2010.exe"};

std::string builtSetupProgram() { return VELMAR_PLATFORM_SETUP; }
std::string builtServiceProgram() { return VELMAR_PLATFORM_SERVICE; }
QString builtSetupVersion() { return QStringLiteral(VELMAR_PLATFORM_SETUP_VERSION); }

namespace {

bool copyProgram(const std::string& from, const std::string& to)
{
    QFile::remove(QString::fromStdString(to));
    if (!QFile::copy(QString::fromStdString(from), QString::fromStdString(to))) {
        std::cerr << "cannot copy " << from << " to " << to << "\n";
        return false;
    }
    return ::chmod(to.c_str(), 0755) == 0;
}

bool writeFile(const std::string& path, const std::string& text, mode_t mode)
{
    {
        std::ofstream file(path, std::ios::trunc | std::ios::binary);
        file << text;
        if (!file)
            return false;
    }
    return ::chmod(path.c_str(), mode) == 0;
}

// Zips every file below `tree` into `zip`, names relative to `tree`, in sorted order.
bool zipTree(const std::string& tree, const std::string& zip, bool escapingEntry)
{
    const std::string script =
        "import os, sys, zipfile\n"
        "tree, out, escaping = sys.argv[1], sys.argv[2], sys.argv[3] == '1'\n"
        "names = []\n"
        "for base, dirs, files in os.walk(tree):\n"
        "    for f in files:\n"
        "        names.append(os.path.relpath(os.path.join(base, f), tree))\n"
        "with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:\n"
        "    for n in sorted(names):\n"
        "        z.write(os.path.join(tree, n), n)\n"
        "    if escaping:\n"
        "        z.writestr('../escaped.txt', b'outside')\n";
    const std::string scriptPath = zip + ".py";
    if (!writeFile(scriptPath, script, 0644))
        return false;
    const int code = runProgram({"python3", scriptPath, tree, zip, escapingEntry ? "1" : "0"});
    std::remove(scriptPath.c_str());
    return code == 0;
}

std::vector<std::string> versionEntries(const QString& version, const char* originalName)
{
    const std::string v = version.toStdString();
    return {"Translation=040904b0", "FileVersion=" + v, "ProductVersion=" + v,
            std::string("OriginalFilename=") + originalName};
}

// A copy of the build's signed `program` at `to` without its debugging sections (the package
// stays small and quick to check), with a version section of `entries` when given, signed again
// by the development signer.
bool placeProgram(const std::string& program, const std::string& to, const std::vector<std::string>& entries)
{
    const std::string body = to + ".body";
    const std::string signature = to + ".sig";
    int stripped = -1;
    bool ok = splitSignedFile(program, body, signature);
    if (ok) {
        runShell("objcopy --strip-debug '" + body + "' '" + to + "' 2>/dev/null", &stripped);
        ok = stripped == 0;
    }
    if (ok && !entries.empty())
        ok = std::rename(to.c_str(), body.c_str()) == 0 && copyWithVersionSection(body, to, entries);
    ok = ok && signFile(to, developmentSigner()) && ::chmod(to.c_str(), 0755) == 0;
    std::remove(body.c_str());
    std::remove(signature.c_str());
    if (!ok)
        std::cerr << "cannot place " << program << " at " << to << "\n";
    return ok;
}

} // namespace

std::string buildPackage(const std::string& folder, const PackageOptions& options)
{
    const std::string tree = folder + "/tree";
    QDir(QString::fromStdString(tree)).removeRecursively();
    if (!oslayer::CreateDirectories(tree + "/legacyPM", 0755))
        return {};
    using Signature = RecorderCopy::Signature;
    bool ok = RecorderCopy::place(tree + "/Velmar.exe", options.unsignedClient ? Signature::Unsigned : Signature::Development,
                                  versionEntries(options.version, "Velmar.exe"))
                  .valid();
    ok = ok && RecorderCopy::place(tree + "/VelmarClient.dll", Signature::Development,
                                   versionEntries(options.version, "VelmarClient.dll"))
                   .valid();
    for (const char* installer : kRuntimeInstallers)
        ok = ok && RecorderCopy::place(tree + "/" + installer).valid();
    ok = ok && RecorderCopy::place(tree + "/VelmarWebHelperService.exe").valid();
    ok = ok && RecorderCopy::place(tree + "/legacyPM/VelmarLegacyCLI.exe").valid();
    // The setup carries the version it comes with; the service program is as the build made it.
    ok = ok && placeProgram(builtSetupProgram(), tree + "/VelmarThinSetupInternal.exe",
                            options.version == builtSetupVersion()
                                ? std::vector<std::string>()
                                : versionEntries(options.version, "VelmarThinSetupInternal.exe"));
    ok = ok && placeProgram(builtServiceProgram(), tree + "/VelmarClientService.exe", {});
    ok = ok && writeFile(tree + "/winhttp.dll", "a library the client would load before its own", 0644);
    if (!ok) {
        std::cerr << "cannot place the package's programs in " << tree << "\n";
        return {};
    }
    const std::string zip = folder + "/VelmarSetup.zip";
    std::remove(zip.c_str());
    if (!zipTree(tree, zip, options.escapingEntry)) {
        std::cerr << "cannot write " << zip << "\n";
        return {};
    }
    return zip;
}

std::vector<std::string> packageEntries(const std::string& zip)
{
    std::vector<std::string> names;
    for (const ZipInfoRecord& record : pythonInfoList(zip))
        if (!record.name.endsWith(QLatin1Char('/')))
            names.push_back(record.name.toStdString());
    return names;
}

FreshMachine::FreshMachine(const std::string& folder, const LocalPlatform& platform, const std::string& user)
    : mFolder(folder)
    , mRoot(folder + "/root")
    , mUser(user)
{
    if (const char* previous = std::getenv("VELMAR_MACHINE_ROOT")) {
        mHadRoot = true;
        mPreviousRoot = previous;
    }
    const passwd* account = ::getpwnam(user.c_str());
    if (!account || ::geteuid() != 0) {
        std::cerr << "the platform needs root and the account " << user << "\n";
        return;
    }
    mUid = account->pw_uid;
    mGid = account->pw_gid;
    QDir(QString::fromStdString(mRoot)).removeRecursively();
    if (!oslayer::CreateDirectories(folder, 0755) || ::chmod(folder.c_str(), 0755) != 0 || ::mkdir(mRoot.c_str(), 0755) != 0)
        return;
    ::setenv("VELMAR_MACHINE_ROOT", mRoot.c_str(), 1);
    if (oslayer::PrepareMachineRoot() != oslayer::ERROR_SUCCESS) {
        std::cerr << "cannot prepare the machine root " << mRoot << "\n";
        return;
    }
    if (!trustCertificate(mRoot, developmentSigner().certificate))
        return;

    // The core ini at the default install folder, root's and closed to others.
    if (!oslayer::CreateDirectories(installFolder(), 0755))
        return;
    const std::string coreIni = "[URLS]\nUpdateURL=" + platform.updateUrlTemplate().toStdString() + "\n";
    if (!writeFile(installFolder() + "/YarroCore.ini", coreIni, 0644))
        return;
    // Recorders run by the user in a folder of root's record here.
    if (::mkdir((mRoot + "/records").c_str(), 0755) != 0 || ::chmod((mRoot + "/records").c_str(), 01777) != 0)
        return;
    // Online without a default route: nothing probes past 127.0.0.1.
    if (!writeFile(mRoot + "/network-connectivity", "0x40", 0644))
        return;

    // The user's own hive and profile, made by the user as its first login would.
    const std::string profile = mRoot + "/C/Users/" + user;
    const int made = runInChild(
        [&] {
            for (const char* sub : {"/AppData/Local", "/AppData/Roaming", "/Desktop", "/Documents"})
                if (!oslayer::CreateDirectories(profile + sub, 0755))
                    return 1;
            oslayer::RegKey run;
            return static_cast<int>(oslayer::RegCreateKeyExW(oslayer::HKEY_CURRENT_USER,
                                                             u"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                                                             0, oslayer::KEY_ALL_ACCESS, run, nullptr));
        },
        mUid, mGid);
    if (made != 0) {
        std::cerr << "cannot make " << user << "'s hive and profile (" << made << ")\n";
        return;
    }

    // The setup as downloaded, in a folder the user may not change (the sudo rule names it).
    const std::string downloads = folder + "/download";
    QDir(QString::fromStdString(downloads)).removeRecursively();
    if (!oslayer::CreateDirectories(downloads, 0755) || !copyProgram(builtSetupProgram(), downloads + "/VelmarThinSetupInternal.exe"))
        return;
    mSetup = downloads + "/VelmarThinSetupInternal.exe";

    mEndpoint = std::make_unique<oslayer::ServiceControlManagerEndpoint>();
    mReady = mEndpoint->listening();
}

FreshMachine::~FreshMachine()
{
    removeSudo();
    mEndpoint.reset();
    if (mHadRoot)
        ::setenv("VELMAR_MACHINE_ROOT", mPreviousRoot.c_str(), 1);
    else
        ::unsetenv("VELMAR_MACHINE_ROOT");
}

bool FreshMachine::allowSudo()
{
    if (mSetup.empty() || !haveProgram("visudo"))
        return false;
    removeSudo();
    mSudoRule = "/etc/sudoers.d/velmar-platform-" + std::to_string(::getpid());
    const std::string draft = mSudoRule + ".draft";
    // Only the setup copy, and of the environment only what an elevation passes on.
    const std::string text = "Defaults!" + mSetup +
                             " env_keep += \"VELMAR_MACHINE_ROOT VELMAR_ELEVATION_RESULT DISPLAY XAUTHORITY\"\n" +
                             mUser + " ALL=(root) NOPASSWD: " + mSetup + "\n";
    int code = -1;
    if (!writeFile(draft, text, 0440) || (runShell("visudo -cqf '" + draft + "'", &code), code) != 0 ||
        std::rename(draft.c_str(), mSudoRule.c_str()) != 0) {
        std::remove(draft.c_str());
        mSudoRule.clear();
        return false;
    }
    return true;
}

void FreshMachine::removeSudo()
{
    if (!mSudoRule.empty())
        std::remove(mSudoRule.c_str());
    mSudoRule.clear();
}

namespace {

std::string findLog(const std::string& under, const QString& base)
{
    QDirIterator it(QString::fromStdString(under), {base + QStringLiteral("*")}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next().toStdString() : std::string();
}

} // namespace

std::string FreshMachine::clientRecordLine() const
{
    std::string last;
    const std::string self = clientRecorder().path();
    for (const std::string& path : {self + ".record", VelmarRecorder::fallbackRecordPath(mRoot, self)}) {
        std::ifstream record(path);
        std::string line;
        while (std::getline(record, line))
            if (!line.empty())
                last = line;
    }
    return last;
}

std::string FreshMachine::userLogPath() const
{
    return findLog(mRoot + "/C/Users/" + mUser, QStringLiteral("ThinSetup_Log"));
}

std::string FreshMachine::elevatedLogPath() const
{
    return findLog(mRoot + "/C", QStringLiteral("ThinSetupElevated_Log"));
}

int FreshMachine::runSetup(const QStringList& arguments, int timeoutMs) const
{
    if (!mReady)
        return -1;
    std::vector<std::string> argv = {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", mSetup};
    for (const QString& argument : arguments)
        argv.push_back(argument.toStdString());
    const std::string root = mRoot;
    const std::string home = mRoot + "/C/Users/" + mUser;
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // A process group of its own, so that a run that hangs ends whole.
        ::setpgid(0, 0);
        if (::setgroups(0, nullptr) != 0 || ::setgid(mGid) != 0 || ::setuid(mUid) != 0)
            ::_exit(121);
        ::clearenv();
        ::setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
        ::setenv("VELMAR_MACHINE_ROOT", root.c_str(), 1);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("USER", mUser.c_str(), 1);
        ::setenv("LOGNAME", mUser.c_str(), 1);
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "LANG"})
            if (const char* value = std::getenv(keep))
                ::setenv(keep, value, 1);
        ::chdir("/");
        std::vector<char*> raw;
        for (std::string& a : argv)
            raw.push_back(&a[0]);
        raw.push_back(nullptr);
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    ::setpgid(child, child);
    // Waits for the end without polling: the process's descriptor becomes readable when it ends.
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    bool ended = true;
    if (pidFd >= 0) {
        pollfd wait = {pidFd, POLLIN, 0};
        int ready;
        do
            ready = ::poll(&wait, 1, timeoutMs);
        while (ready < 0 && errno == EINTR);
        ended = ready > 0;
        ::close(pidFd);
    }
    int status = 0;
    if (!ended) {
        ::kill(-child, SIGKILL);
        ::waitpid(child, &status, 0);
        return -1;
    }
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace VelmarTest
