#pragma once
// The rest of the local test platform: the package built from the build's programs, and a fresh
// machine root for one run of the setup by an ordinary user, as a new Windows machine would be
// with the online service on 127.0.0.1 (the LocalPlatform) and elevation through sudo.

#include "LocalPlatform.h"

#include "RecorderFixture.h"

#include "oslayer/ServiceManagerEndpoint.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace VelmarTest {

// The runtime installers that the install runs when their runtime is absent (recorders in the
// package), and their switch.
extern const char* const kRuntimeInstallers[6];

// The version the build gives the setup.
QString builtSetupVersion();
// The version after `version`: its last part plus one (the version an update offers).
QString nextVersion(const QString& version);

struct PackageOptions {
    // Of the client, its library and the setup in the package. The build's own setup version
    // makes a package whose setup is the running one (no hand-off); another one is set into a
    // copy of the setup, which the install then hands off to.
    QString version = builtSetupVersion();
    bool unsignedClient = false;                  // Velmar.exe without its signature
    bool unsignedSetup = false;                   // the setup without its signature
    bool escapingEntry = false;                   // a "../" entry besides the files
    // Adds files of the caller's to the package's tree (given) once the programs are in place, as
    // a bench's payload; false fails the build.
    std::function<bool(const std::string& tree)> addFiles;
};

// Builds the package in `folder`: the archive <folder>/VelmarSetup.zip (its path returned; empty,
// with the reason on stderr, when something failed), made from the files in <folder>/tree or, once
// made for this build, copied from the test cache without them. The client
// recorder as "Velmar.exe", the same with the client's version as "VelmarClient.dll", the setup,
// the service program, the runtime installers, the web helper and legacyPM/VelmarLegacyCLI.exe
// as recorders, and "winhttp.dll", which an install leaves out. Programs carry the version and
// the development signature, and the package the maker's list of its files signed by it.
std::string buildPackage(const std::string& folder, const PackageOptions& options = {});
// The names of the files in the archive, in archive order ('/' separated).
std::vector<std::string> packageEntries(const std::string& zip);
// Whether the file at `path` holds exactly the bytes of the archive's entry `entry`: the size and
// CRC-32 that the archive records for it, against the file's own. Empty when it does, else what
// differs (or that the entry or the file is missing).
std::string differenceFromPackage(const std::string& zip, const std::string& entry, const std::string& path);

class FreshMachine {
public:
    // The longest one silent run of the setup may take before a test calls it hung: a fresh install
    // takes about 40 s under the sanitizers alone, and about 115 s on a machine that runs the
    // end-to-end programs side by side (each on a loopback of its own) beside the rest of the
    // tests, since the elevated copy's signature checks and copy are CPU-bound. Three times that;
    // a whole run that hands off to another copy, which elevates again, gets twice this. A bound
    // for a run that hangs, never a pause.
    static constexpr int kRunTimeoutMs = 360000;
    // A whole run that hands off to another copy, which elevates again.
    static constexpr int kHandOffRunTimeoutMs = 2 * kRunTimeoutMs;

    // A fresh machine root <folder>/root (folder made; every account must be able to reach it),
    // prepared by root, with the service manager's endpoint, the development signer trusted, the
    // core ini pointing at `platform`, connectivity forced online, and `user`'s hive and profile.
    // VELMAR_MACHINE_ROOT names it for the object's life. Must run as root.
    FreshMachine(const std::string& folder, const LocalPlatform& platform, const std::string& user = "nobody");
    ~FreshMachine();
    FreshMachine(const FreshMachine&) = delete;
    FreshMachine& operator=(const FreshMachine&) = delete;

    bool ready() const { return mReady; }
    const std::string& root() const { return mRoot; }
    std::string at(const std::string& sub) const { return mRoot + "/" + sub; }
    const std::string& user() const { return mUser; }
    uid_t uid() const { return mUid; }
    gid_t gid() const { return mGid; }
    // <root>/C/Program Files (x86)/Velmar, which holds the core ini before anything is installed.
    std::string installFolder() const { return at("C/Program Files (x86)/Velmar"); }
    // The setup as a user runs it: a copy in a folder of root's that the user may not change.
    const std::string& setupProgram() const { return mSetup; }
    // The setup's logs: the user's copy and the elevated copy.
    std::string userLogPath() const;
    std::string elevatedLogPath() const;
    // The client recorder as installed; run by the user, it records in <root>/records.
    RecorderCopy clientRecorder() const { return RecorderCopy(installFolder() + "/Velmar.exe"); }
    // The last line the client recorder recorded; empty when it never ran.
    std::string clientRecordLine() const;

    // The sudo rule that lets the user run the setup copy, and only it, as root, passing on only
    // the variables an elevation passes; removed with the object.
    bool allowSudo();
    void removeSudo();

    // Runs the setup copy as the user under xvfb-run with `arguments`; its exit code (-1 when it
    // did not end within `timeoutMs`, after which every process of the run is killed).
    int runSetup(const QStringList& arguments, int timeoutMs = kRunTimeoutMs) const;
    // Starts what runSetup runs, in a process group of its own, without waiting; its process id
    // (see waitForSetup), or -1.
    pid_t startSetup(const QStringList& arguments) const;
    // The live processes of this machine's runs: every process whose environment names this
    // machine root (the user's copy, sudo, the elevated copy, what they started, the X server),
    // the calling process left out.
    std::vector<pid_t> runProcesses() const;
    // Ends every process of this machine's runs by SIGKILL, again until none is left; the CPU
    // time (seconds) the ended processes had used, with their waited-for children's.
    double killRuns() const;
    // The setup's processes among them: the user's copy (elevated false) or the elevated ones.
    std::vector<pid_t> setupProcesses(bool elevated) const;

    // Runs of the program named `fileName`, wherever it lies, wait after recording until
    // releaseProgram() (recorders placed by the package; see the recorder program).
    void blockProgram(const std::string& fileName) const;
    void releaseProgram(const std::string& fileName) const;
    // Waits (without polling, up to `timeoutMs`) until a run of `fileName` waits.
    bool waitForBlockedProgram(const std::string& fileName, int timeoutMs = kRunTimeoutMs) const;
    // From now on the runtime installers (recorders of the package) register their runtime's key
    // when root runs them, as the real installers do, so that a later install finds it installed.
    void registerRuntimes() const;

    // ---- interactive runs, on a display the caller provides ----
    // Appends `lines` (whole ini lines) to the core ini.
    bool addCoreIniLines(const std::string& lines) const;
    // Starts the setup copy as the user on the X display `display` (":N"), without xvfb-run, in a
    // process group of its own; its process id, or -1. The user must be allowed on the display.
    pid_t startSetupOnDisplay(const QStringList& arguments, const std::string& display) const;
    // Waits for a setup started in a process group of its own (as startSetupOnDisplay does); its
    // exit code, or -1 when it did not end within `timeoutMs` (every process of its group is then
    // killed).
    static int waitForSetup(pid_t setup, int timeoutMs);

    // Runs the setup copy as the user with `arguments` and follows the run to its very end (see
    // SetupRun): the first copy's exit code once every process of the run has ended; -1 when that
    // took longer than `timeoutMs`, after which every process of the run is killed.
    int runWholeSetup(const QStringList& arguments, int timeoutMs = kHandOffRunTimeoutMs) const;
    // The environment of a setup started as the user: the user's own variables, the machine root,
    // `display` when given, and the sanitizer, language, scale and session-bus settings of this
    // process.
    std::vector<std::string> userEnvironment(const std::string& display) const;
    // Starts `argv` as the user in a process group of its own, on `display` when one is given;
    // its process id, or -1.
    pid_t startAsUser(std::vector<std::string> argv, const std::string& display) const;

private:
    std::string mFolder;
    std::string mRoot;
    std::string mUser;
    uid_t mUid = 0;
    gid_t mGid = 0;
    std::string mSetup;
    std::string mSudoRule;
    std::string mPreviousRoot;
    bool mHadRoot = false;
    bool mReady = false;
    std::unique_ptr<oslayer::ServiceControlManagerEndpoint> mEndpoint;
};

// Starts an X server of its own (1280x1024x24, no reset, listening on its abstract socket only) on
// a free display: its pid, with `display` set to ":<n>"; -1 when it did not start.
pid_t startXServer(std::string& display);

// One run of the setup copy by the machine's user, followed to its very end. The first copy starts
// below a reaper of the run's own, which every process the run starts (a hand-off copy that
// outlives the first, sudo and the elevated copy, the client) stays below even once its parent has
// ended; and on an X server of the run's own, which lives until the run is over. A copy started by
// a service is the service's, not the run's (the copy that asked the service waits for it).
class SetupRun {
public:
    // Starts the run of the setup copy, or of `program` (e.g. the installed setup); started() tells
    // whether it did.
    SetupRun(const FreshMachine& machine, const QStringList& arguments, const std::string& program = {});
    // Kills what is left of the run, then stops its X server.
    ~SetupRun();
    SetupRun(const SetupRun&) = delete;
    SetupRun& operator=(const SetupRun&) = delete;

    bool started() const { return mReaper > 0; }
    // Waits until every process of the run has ended: the first copy's exit code (128 + n when
    // signal n ended it); -1 when the run has not ended within `timeoutMs`, after which every
    // process of the run is killed. Later calls give the same answer.
    int wait(int timeoutMs);
    // The processes of the run alive now (not the reaper), in no order.
    std::vector<pid_t> processes() const;
    // Ends every process of the run with SIGKILL, as a machine that loses power would, and waits
    // for the reaper. wait() gives -1 afterwards unless the run had already ended.
    void kill();
    // Every process of the run that has ended, in the order they ended (the first copy among
    // them): its pid, its name as the kernel keeps it (at most 15 characters, so a setup copy is
    // "VelmarThinSetup") and its exit code (128 + n for signal n). Complete once wait() returned.
    struct Ended {
        pid_t pid;
        std::string name;
        int code;
    };
    const std::vector<Ended>& ended() const { return mEndedProcesses; }
    // The exit code of the setup copy that ended last: the copy handed off to, which outlives the
    // one that started it, else the first copy; -1 when none ended. Once wait() returned. (A
    // program the setup starts from a descriptor counts as a copy: its name is a number.)
    int lastSetupCode() const;

private:
    int reap(); // the reaper's wait status
    void readEnded();

    pid_t mReaper = -1;
    int mReaperFd = -1;
    int mEndedFd = -1; // the reaper writes "<pid> <code> <name>\n" for each process it reaps
    std::string mEndedText;
    std::vector<Ended> mEndedProcesses;
    pid_t mXServer = -1;
    bool mEnded = false;
    int mExitCode = -1;
};

// The build's programs the package and the machine are made from.
std::string builtSetupProgram();
std::string builtServiceProgram();

} // namespace VelmarTest
