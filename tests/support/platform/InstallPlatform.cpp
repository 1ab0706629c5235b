#include "InstallPlatform.h"

#include "PackageSigning.h"
#include "RecorderRecord.h"
#include "helpers/BuildCache.h"
#include "helpers/ChildProcess.h"
#include "helpers/TestEnvironment.h"
#include "helpers/ZipMaker.h"

#include "oslayer/AtomicFile.h"
#include "oslayer/Connectivity.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/Registry.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace VelmarTest {

const char* const kRuntimeInstallers[6] = {"vcredist_x64_vs2015.exe", "vcredist_x86_vs2015.exe", "vcredist_x64.exe",
                                           "vcredist_x86.exe",        "vcredist_x64_vs2010.exe", "vcredist_x86_vs2010.exe"};
// The key below HKEY_LOCAL_MACHINE that each of them registers, in the same order.
const char* const kRuntimeKeys[6] = {"SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64",
                                     "SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x86",
                                     "SOFTWARE\\Microsoft\\VisualStudio\\12.0\\VC\\Runtimes\\x64",
                                     "SOFTWARE\\Microsoft\\VisualStudio\\12.0\\VC\\Runtimes\\x86",
                                     "SOFTWARE\\Microsoft\\VisualStudio\\10.0\\VC\\VCRedist\\x64",
                                     "SOFTWARE\\Microsoft\\VisualStudio\\10.0\\VC\\VCRedist\\x86"};

std::string builtSetupProgram() { return VELMAR_PLATFORM_SETUP; }
std::string builtServiceProgram() { return VELMAR_PLATFORM_SERVICE; }
QString builtSetupVersion() { return QStringLiteral(VELMAR_PLATFORM_SETUP_VERSION); }

QString nextVersion(const QString& version)
{
    QStringList parts = version.split(QLatin1Char('.'));
    parts.last() = QString::number(parts.last().toInt() + 1);
    return parts.join(QLatin1Char('.'));
}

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
// by the development signer unless `sign` is false.
bool placeProgram(const std::string& program, const std::string& to, const std::vector<std::string>& entries,
                  bool sign = true)
{
    CopyRecipe recipe;
    recipe.stripDebug = true;
    recipe.versionEntries = entries;
    recipe.sign = sign;
    const bool ok = placeSignedCopy(program, to, recipe);
    if (!ok)
        std::cerr << "cannot place " << program << " at " << to << "\n";
    return ok;
}

} // namespace

namespace {

// The archive's central directory as python reads it, read once per archive and state of it
// (a test compares many files against one package).
std::vector<ZipInfoRecord> packageRecords(const std::string& zip)
{
    static std::mutex lock;
    static std::map<std::string, std::pair<std::string, std::vector<ZipInfoRecord>>> read;
    const std::string identity = fileIdentity(zip);
    std::lock_guard<std::mutex> guard(lock);
    auto& entry = read[zip];
    if (identity.empty() || entry.first != identity)
        entry = {identity, identity.empty() ? std::vector<ZipInfoRecord>() : pythonInfoList(zip)};
    return entry.second;
}

} // namespace

std::string buildPackage(const std::string& folder, const PackageOptions& options)
{
    const std::string tree = folder + "/tree";
    std::optional<bool> placed; // once the tree was placed: whether that worked
    const auto placeTree = [&]() {
        if (placed)
            return *placed;
        QDir(QString::fromStdString(tree)).removeRecursively();
        placed = false;
        if (!oslayer::CreateDirectories(tree + "/legacyPM", 0755))
            return false;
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
                                    : versionEntries(options.version, "VelmarThinSetupInternal.exe"),
                                !options.unsignedSetup);
        ok = ok && placeProgram(builtServiceProgram(), tree + "/VelmarClientService.exe", {});
        ok = ok && writeFile(tree + "/winhttp.dll", "a library the client would load before its own", 0644);
        ok = ok && (!options.addFiles || options.addFiles(tree));
        // As the maker ships a package: with its signed list of the package's files.
        ok = ok && signPackageFileList(tree, developmentSigner(), options.version);
        if (!ok)
            std::cerr << "cannot place the package's programs in " << tree << "\n";
        placed = ok;
        return ok;
    };
    const std::string zip = folder + "/VelmarSetup.zip";
    if (!oslayer::CreateDirectories(folder, 0755))
        return {};
    std::remove(zip.c_str());
    // The tree follows from the built programs and the options, and from this program's own
    // making of it: the archive is made once per build of them and copied from then on, without
    // its tree. A tree with the caller's files is made and zipped each time.
    if (!options.addFiles) {
        const Signer signer = developmentSigner();
        const std::string recipe = options.version.toStdString() + "\n" + (options.unsignedClient ? "1" : "0")
                                   + (options.unsignedSetup ? "1" : "0") + (options.escapingEntry ? "1" : "0");
        const std::string cached = cachedBuildFile(
            "packages/" + QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), -1).toStdString(),
            {"/proc/self/exe", builtSetupProgram(), builtServiceProgram(), recorderProgram(), signer.certificate,
             signer.key},
            recipe, [&](const std::string& path) { return placeTree() && zipTree(tree, path, options.escapingEntry); });
        if (placed == false)
            return {};
        if (!cached.empty()) {
            if (copyCachedFile(cached, zip, 0644))
                return zip;
            std::cerr << "cannot write " << zip << "\n";
            return {};
        }
    }
    // No cache (or it could not keep the archive): made here.
    if (!placeTree())
        return {};
    if (!zipTree(tree, zip, options.escapingEntry)) {
        std::cerr << "cannot write " << zip << "\n";
        return {};
    }
    return zip;
}

std::vector<std::string> packageEntries(const std::string& zip)
{
    std::vector<std::string> names;
    for (const ZipInfoRecord& record : packageRecords(zip))
        if (!record.name.endsWith(QLatin1Char('/')))
            names.push_back(record.name.toStdString());
    return names;
}

std::string differenceFromPackage(const std::string& zip, const std::string& entry, const std::string& path)
{
    const std::vector<ZipInfoRecord> records = packageRecords(zip);
    const auto record = std::find_if(records.begin(), records.end(), [&](const ZipInfoRecord& r) {
        return r.name == QString::fromStdString(entry);
    });
    if (record == records.end())
        return "no entry " + entry + " in " + zip;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return "cannot read " + path;
    uLong crc = crc32(0L, Z_NULL, 0);
    std::vector<char> chunk(1 << 20);
    qint64 size = 0;
    for (qint64 got; (got = file.read(chunk.data(), static_cast<qint64>(chunk.size()))) > 0; size += got)
        crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(got));
    if (size != record->uncompressedSize || crc != record->crc)
        return path + " holds " + std::to_string(size) + " bytes of CRC-32 " + std::to_string(crc) + ", the package's entry " +
               std::to_string(record->uncompressedSize) + " bytes of CRC-32 " + std::to_string(record->crc);
    return {};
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
    // Telemetry goes to the platform's receiver, never to a name that a name server would look up.
    // ([URLS] stays the last section: lines added later belong to it.)
    const std::string coreIni = "[Telemetry]\nTelemetryServer=" + platform.telemetryServer().toStdString() +
                                "\nTelemetrySorvelServer=" + platform.sampledTelemetryUrl().toStdString() +
                                "\n[URLS]\nUpdateURL=" + platform.updateUrlTemplate().toStdString() + "\n";
    if (!writeFile(installFolder() + "/YarroCore.ini", coreIni, 0644))
        return;
    // Recorders run by the user in a folder of root's record here.
    if (::mkdir((mRoot + "/records").c_str(), 0755) != 0 || ::chmod((mRoot + "/records").c_str(), 01777) != 0)
        return;
    // Online without a default route: nothing probes past 127.0.0.1.
    if (!writeFile(mRoot + "/network-connectivity", "0x40", 0644))
        return;
    // The machine-wide store of compatibility layers, which Windows keeps from its installation on
    // (a user's own appears only once a compatibility mode is set for one of the user's programs).
    {
        oslayer::RegKey layers;
        if (oslayer::RegCreateKeyExW(oslayer::HKEY_LOCAL_MACHINE,
                                     u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers", 0, 0,
                                     oslayer::KEY_ALL_ACCESS, layers, nullptr)
            != oslayer::ERROR_SUCCESS) {
            std::cerr << "cannot make the machine's compatibility layers key\n";
            return;
        }
        oslayer::RegCloseKey(layers);
    }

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
    // The copy that sudo starts as root takes its machine root from root's file beside it, never
    // from what the user's environment names.
    if (!writeFile(downloads + "/" + oslayer::kMachineRootFileName, mRoot + "\n", 0644))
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

namespace {

// Rules left by runs that were killed (a test over its time limit is killed before it can remove
// its rule): a rule whose process is gone still lets the user run, as root, whatever comes to lie
// at its path once the run's folder is cleaned away.
void removeOrphanedSudoRules()
{
    const std::string prefix = "velmar-platform-";
    QDirIterator it(QStringLiteral("/etc/sudoers.d"), {QString::fromStdString(prefix) + QStringLiteral("*")},
                    QDir::Files);
    while (it.hasNext()) {
        const std::string path = it.next().toStdString();
        const std::string name = path.substr(path.rfind('/') + 1);
        const std::string pid = name.substr(prefix.size(), name.find('.', prefix.size()) - prefix.size());
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (::kill(static_cast<pid_t>(std::stol(pid)), 0) != 0 && errno == ESRCH)
            std::remove(path.c_str());
    }
}

} // namespace

bool FreshMachine::allowSudo()
{
    if (mSetup.empty() || !haveProgram("visudo"))
        return false;
    removeSudo();
    removeOrphanedSudoRules();
    mSudoRule = "/etc/sudoers.d/velmar-platform-" + std::to_string(::getpid());
    const std::string draft = mSudoRule + ".draft";
    // Only the setup copy, only on its elevated road (its first argument), and of the environment
    // only what an elevation passes on: the list replaces sudo's own, so that nothing the user
    // sets (the web engine's flags, a plug-in or library path, a session bus, the display and its
    // cookie file) reaches root. The machine root's name goes along as the mark by which the run
    // finds its processes; root's copy works on the root that root's file beside it names, never
    // on this one.
    const std::string text = "Defaults!" + mSetup +
                             " env_reset, env_keep = \"VELMAR_MACHINE_ROOT VELMAR_ELEVATION_RESULT\"\n" +
                             mUser + " ALL=(root) NOPASSWD: " + mSetup + " /Elevated *\n";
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
    return waitForSetup(startSetup(arguments), timeoutMs);
}

pid_t FreshMachine::startSetup(const QStringList& arguments) const
{
    // -noreset: see startXServer.
    std::vector<std::string> argv = {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x1024x24 -noreset", mSetup};
    for (const QString& argument : arguments)
        argv.push_back(argument.toStdString());
    return startAsUser(std::move(argv), std::string());
}

namespace {

// Pointers to the texts of `items`, ended by a null pointer, for an exec call.
std::vector<char*> execList(std::vector<std::string>& items)
{
    std::vector<char*> list;
    for (std::string& item : items)
        list.push_back(&item[0]);
    list.push_back(nullptr);
    return list;
}

} // namespace

std::vector<std::string> FreshMachine::userEnvironment(const std::string& display) const
{
    std::vector<std::string> environment = {
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "VELMAR_MACHINE_ROOT=" + mRoot,
        "HOME=" + mRoot + "/C/Users/" + mUser,
        "USER=" + mUser,
        "LOGNAME=" + mUser,
        "QTWEBENGINE_DISABLE_SANDBOX=1",
    };
    if (!display.empty())
        environment.push_back("DISPLAY=" + display);
    for (const char* keep :
         {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "LANG", "QT_SCALE_FACTOR", "DBUS_SESSION_BUS_ADDRESS",
          "QTWEBENGINE_CHROMIUM_FLAGS", "QT_QUICK_BACKEND"})
        if (const char* value = std::getenv(keep))
            environment.push_back(std::string(keep) + "=" + value);
    return environment;
}

pid_t FreshMachine::startAsUser(std::vector<std::string> argv, const std::string& display) const
{
    if (!mReady)
        return -1;
    // Built before the fork: the child of a many-threaded process allocates nothing (under the
    // address sanitizer an allocator lock held by another thread at the fork stays held).
    std::vector<std::string> environment = userEnvironment(display);
    const std::vector<char*> envp = execList(environment);
    const std::vector<char*> raw = execList(argv);
    const gid_t gid = mGid;
    const uid_t uid = mUid;
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // A process group of its own, so that a run that hangs ends whole.
        ::setpgid(0, 0);
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(121);
        (void)!::chdir("/");
        ::execve(raw[0], raw.data(), envp.data());
        ::_exit(127);
    }
    ::setpgid(child, child);
    return child;
}

namespace {

// A file of a process under /proc, or nothing when the process ended meanwhile (a stream would
// throw on the failed read).
std::string readText(const std::string& path)
{
    std::string text;
    return oslayer::ReadWholeFile(path, text) == oslayer::ERROR_SUCCESS ? text : std::string();
}

// The process's environment names `root` as its machine root, and it has not ended yet.
bool liveProcessOf(pid_t pid, const std::string& root)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string stat = readText(proc + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' || stat[close + 2] == 'X')
        return false;
    const std::string wanted = "VELMAR_MACHINE_ROOT=" + root;
    const std::string environment = readText(proc + "/environ");
    for (size_t at = 0; at < environment.size();) {
        const size_t end = std::min(environment.find('\0', at), environment.size());
        if (environment.compare(at, end - at, wanted) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

} // namespace

std::vector<pid_t> FreshMachine::runProcesses() const
{
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != 0 || pid == ::getpid())
            continue;
        if (liveProcessOf(static_cast<pid_t>(pid), mRoot))
            found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return found;
}

double FreshMachine::killRuns() const
{
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    double cpu = 0;
    // A process may start another while the others are ended: look again until none is left.
    for (int round = 0; round < 100; ++round) {
        const std::vector<pid_t> live = runProcesses();
        if (live.empty())
            break;
        for (const pid_t pid : live) {
            // Its own time and that of the children it waited for (fields 14 to 17).
            const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
            const size_t close = stat.rfind(')');
            unsigned long long user = 0, system = 0, childrenUser = 0, childrenSystem = 0;
            if (close != std::string::npos &&
                std::sscanf(stat.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %llu %llu",
                            &user, &system, &childrenUser, &childrenSystem) == 4)
                cpu += (user + system + childrenUser + childrenSystem) / tick;
            ::kill(pid, SIGKILL);
        }
        // Wait for each to end (its descriptor becomes readable), so the next look sees the rest.
        for (const pid_t pid : live) {
            const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
            if (pidFd < 0)
                continue;
            pollfd wait = {pidFd, POLLIN, 0};
            while (::poll(&wait, 1, 10000) < 0 && errno == EINTR) {
            }
            ::close(pidFd);
        }
    }
    return cpu;
}

std::vector<pid_t> FreshMachine::setupProcesses(bool elevated) const
{
    std::vector<pid_t> found;
    for (const pid_t pid : runProcesses()) {
        const std::string proc = "/proc/" + std::to_string(pid);
        char exe[4096];
        const ssize_t n = ::readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
        if (n <= 0 || std::string(exe, static_cast<size_t>(n)) != mSetup)
            continue;
        // "Uid:\t<real>\t<effective>\t…"
        const std::string status = readText(proc + "/status");
        const size_t uids = status.find("\nUid:");
        unsigned real = 0, effective = 0;
        if (uids != std::string::npos &&
            std::sscanf(status.c_str() + uids + 5, "%u %u", &real, &effective) == 2 && (effective == 0) == elevated)
            found.push_back(pid);
    }
    return found;
}

void FreshMachine::blockProgram(const std::string& fileName) const
{
    writeFile(VelmarRecorder::blockInRecordsPath(mRoot, "/" + fileName), "", 0644);
}

void FreshMachine::registerRuntimes() const
{
    for (int i = 0; i < 6; ++i)
        writeFile(VelmarRecorder::registersInRecordsPath(mRoot, std::string("/") + kRuntimeInstallers[i]),
                  kRuntimeKeys[i], 0644);
}

void FreshMachine::releaseProgram(const std::string& fileName) const
{
    const std::string block = VelmarRecorder::blockInRecordsPath(mRoot, "/" + fileName);
    std::remove(block.c_str());
    // A run killed while it waited leaves its mark.
    std::remove((block + ".waiting").c_str());
}

bool FreshMachine::waitForBlockedProgram(const std::string& fileName, int timeoutMs) const
{
    const std::string waiting = VelmarRecorder::blockInRecordsPath(mRoot, "/" + fileName) + ".waiting";
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0)
        return false;
    inotify_add_watch(watch, (mRoot + "/records").c_str(), IN_CREATE);
    int left = timeoutMs;
    bool done = ::access(waiting.c_str(), F_OK) == 0;
    while (!done && left > 0) {
        const auto before = std::chrono::steady_clock::now();
        pollfd entry {watch, POLLIN, 0};
        if (::poll(&entry, 1, left) > 0) {
            char events[4096];
            while (::read(watch, events, sizeof events) > 0) {
            }
        }
        left -= static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count());
        done = ::access(waiting.c_str(), F_OK) == 0;
    }
    ::close(watch);
    return done;
}

bool FreshMachine::addCoreIniLines(const std::string& lines) const
{
    std::ofstream ini(installFolder() + "/YarroCore.ini", std::ios::app);
    ini << lines;
    return static_cast<bool>(ini.flush());
}

pid_t FreshMachine::startSetupOnDisplay(const QStringList& arguments, const std::string& display) const
{
    std::vector<std::string> argv = {mSetup};
    for (const QString& argument : arguments)
        argv.push_back(argument.toStdString());
    return startAsUser(std::move(argv), display);
}

int FreshMachine::waitForSetup(pid_t setup, int timeoutMs)
{
    if (setup <= 0)
        return -1;
    // Waits for the end without polling: the process's descriptor becomes readable when it ends.
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, setup, 0));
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
        ::kill(-setup, SIGKILL);
        ::waitpid(setup, &status, 0);
        return -1;
    }
    ::waitpid(setup, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int FreshMachine::runWholeSetup(const QStringList& arguments, int timeoutMs) const
{
    SetupRun run(*this, arguments);
    return run.wait(timeoutMs);
}

namespace {

// Waits until `fd` is readable, at most `timeoutMs`.
bool waitReadable(int fd, int timeoutMs)
{
    pollfd wait = {fd, POLLIN, 0};
    int ready;
    do
        ready = ::poll(&wait, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// Every process's parent, from /proc; zombies left out.
std::map<pid_t, pid_t> liveParents()
{
    std::map<pid_t, pid_t> parents;
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        bool numeric = false;
        const pid_t pid = static_cast<pid_t>(it.next().section(QLatin1Char('/'), -1).toInt(&numeric));
        if (!numeric)
            continue;
        const std::string text = readText("/proc/" + std::to_string(pid) + "/stat");
        // "<pid> (<name>) <state> <ppid> ...": the name may hold anything, so read after its last ')'.
        const size_t close = text.rfind(')');
        if (close == std::string::npos || close + 4 >= text.size())
            continue;
        const char state = text[close + 2];
        if (state == 'Z' || state == 'X')
            continue;
        parents[pid] = static_cast<pid_t>(std::strtol(text.c_str() + close + 4, nullptr, 10));
    }
    return parents;
}

} // namespace

// Starts an X server of its own on a free display: its pid and display (":<n>"), or -1.
// It listens on its abstract socket only: with -displayfd the server takes no lock file and picks
// the first number free in its network namespace (":0" in a loopback of a test's own), so a socket
// file in /tmp/.X11-unix would replace that of every other such server on the machine.
// With -noreset: by default the server resets each time its last client leaves, and a client
// that connects during that reset is accepted but never read, so it waits for the server's
// answer for ever. A setup copy does just that: it opens the display briefly to list its
// monitors, closes it and opens it again at once; and copies follow one another on one display.
pid_t startXServer(std::string& display)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    const char* argv[] = {"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                          "-nolisten", "unix", "-noreset", nullptr};
    const pid_t server = ::fork();
    if (server == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::dup2(pipeFds[1], 3); // clears close-on-exec on 3
        ::syscall(SYS_close_range, 4u, ~0u, 0);
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string number;
    char c = 0;
    while (server > 0 && waitReadable(pipeFds[0], 20000) && ::read(pipeFds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(pipeFds[0]);
    if (server > 0 && (c != '\n' || number.empty())) {
        std::cerr << "the X server did not start\n";
        ::kill(server, SIGKILL);
        ::waitpid(server, nullptr, 0);
        return -1;
    }
    display = ":" + number;
    return server;
}

SetupRun::SetupRun(const FreshMachine& machine, const QStringList& arguments, const std::string& program)
{
    if (!machine.ready() || machine.setupProgram().empty())
        return;
    std::string display;
    mXServer = startXServer(display);
    if (mXServer < 0)
        return;

    // Everything the child needs is made before the fork: the test process has threads.
    std::vector<std::string> argv = {program.empty() ? machine.setupProgram() : program};
    for (const QString& argument : arguments)
        argv.push_back(argument.toStdString());
    std::vector<std::string> env = machine.userEnvironment(display);
    const std::vector<char*> rawArgv = execList(argv);
    const std::vector<char*> rawEnv = execList(env);
    const uid_t uid = machine.uid();
    const gid_t gid = machine.gid();
    const pid_t parent = ::getpid();

    int endedPipe[2];
    if (::pipe2(endedPipe, O_CLOEXEC) != 0)
        return;
    ::fcntl(endedPipe[1], F_SETPIPE_SZ, 1 << 20);
    const pid_t reaper = ::fork();
    if (reaper < 0) {
        ::close(endedPipe[0]);
        ::close(endedPipe[1]);
        return;
    }
    if (reaper == 0) {
        // The reaper: a process group of its own, and every orphan of the run becomes its child.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent || ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
            ::_exit(120);
        const pid_t first = ::fork();
        if (first < 0)
            ::_exit(120);
        if (first == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::chdir("/") != 0)
                ::_exit(121);
            ::execve(rawArgv[0], rawArgv.data(), rawEnv.data());
            ::_exit(127);
        }
        ::close(endedPipe[0]);
        int code = 120;
        char record[128];
        char path[40];
        for (;;) {
            // A process that has ended keeps its name until it is reaped: read it, then reap.
            siginfo_t info {};
            if (::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) {
                if (errno == EINTR)
                    continue;
                break; // no child left
            }
            const pid_t ended = info.si_pid;
            // Only calls that are safe after a fork of a process with threads: no allocation.
            size_t length = 0;
            const auto put = [&](char* to, const char* text) {
                while (*text)
                    to[length++] = *text++;
            };
            const auto putNumber = [&](char* to, long value) {
                char digits[24];
                int n = 0;
                do
                    digits[n++] = static_cast<char>('0' + value % 10);
                while ((value /= 10) > 0 && n < 24);
                while (n > 0)
                    to[length++] = digits[--n];
            };
            put(path, "/proc/");
            putNumber(path, ended);
            put(path, "/comm");
            path[length] = 0;
            char name[32] = {0};
            ssize_t nameLength = 0;
            const int commFd = ::open(path, O_RDONLY | O_CLOEXEC);
            if (commFd >= 0) {
                nameLength = ::read(commFd, name, sizeof name - 1);
                ::close(commFd);
            }
            int status = 0;
            while (::waitpid(ended, &status, 0) < 0 && errno == EINTR) {
            }
            const int endedCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            if (ended == first)
                code = endedCode;
            length = 0;
            putNumber(record, ended);
            record[length++] = ' ';
            putNumber(record, endedCode);
            record[length++] = ' ';
            for (ssize_t i = 0; i < nameLength && name[i] != '\n'; ++i)
                record[length++] = name[i];
            record[length++] = '\n';
            (void)!::write(endedPipe[1], record, length);
        }
        ::_exit(code);
    }
    ::close(endedPipe[1]);
    mEndedFd = endedPipe[0];
    ::setpgid(reaper, reaper);
    mReaper = reaper;
    mReaperFd = static_cast<int>(::syscall(SYS_pidfd_open, reaper, 0));
}

SetupRun::~SetupRun()
{
    if (started() && !mEnded)
        kill();
    if (mReaperFd >= 0)
        ::close(mReaperFd);
    if (mEndedFd >= 0)
        ::close(mEndedFd);
    if (mXServer > 0) {
        ::kill(mXServer, SIGTERM);
        ::waitpid(mXServer, nullptr, 0);
    }
}

std::vector<pid_t> SetupRun::processes() const
{
    std::vector<pid_t> below;
    if (!started() || mEnded)
        return below;
    const std::map<pid_t, pid_t> parents = liveParents();
    std::vector<pid_t> level = {mReaper};
    while (!level.empty()) {
        std::vector<pid_t> next;
        for (const auto& [pid, ppid] : parents)
            if (std::find(level.begin(), level.end(), ppid) != level.end())
                next.push_back(pid);
        below.insert(below.end(), next.begin(), next.end());
        level = std::move(next);
    }
    return below;
}

// What the reaper wrote; the pipe's end, once it has ended.
void SetupRun::readEnded()
{
    if (mEndedFd < 0)
        return;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(mEndedFd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            mEndedText.append(buffer, static_cast<size_t>(n));
    ::close(mEndedFd);
    mEndedFd = -1;
    std::istringstream lines(mEndedText);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        Ended process {};
        long pid = 0;
        if (fields >> pid >> process.code) {
            process.pid = static_cast<pid_t>(pid);
            fields.get();
            std::getline(fields, process.name);
            mEndedProcesses.push_back(process);
        }
    }
}

int SetupRun::reap()
{
    int status = 0;
    while (::waitpid(mReaper, &status, 0) < 0 && errno == EINTR) {
    }
    mEnded = true;
    readEnded();
    return status;
}

int SetupRun::wait(int timeoutMs)
{
    if (!started())
        return -1;
    if (mEnded)
        return mExitCode;
    if (mReaperFd >= 0 && !waitReadable(mReaperFd, timeoutMs)) {
        kill();
        return -1;
    }
    const int status = reap();
    mExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return mExitCode;
}

int SetupRun::lastSetupCode() const
{
    // A copy the setup starts from a descriptor of its verified file (a hand-off copy) is named
    // after that descriptor's number.
    const auto isSetup = [](const std::string& name) {
        return name == "VelmarThinSetup" ||
               (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos);
    };
    for (auto process = mEndedProcesses.rbegin(); process != mEndedProcesses.rend(); ++process)
        if (isSetup(process->name))
            return process->code;
    return -1;
}

void SetupRun::kill()
{
    if (!started() || mEnded)
        return;
    // A process may start another while the others are being ended: again until none is left.
    for (std::vector<pid_t> left = processes(); !left.empty(); left = processes())
        for (pid_t pid : left)
            ::kill(pid, SIGKILL);
    ::kill(mReaper, SIGKILL);
    reap();
    mExitCode = -1;
}


} // namespace VelmarTest
