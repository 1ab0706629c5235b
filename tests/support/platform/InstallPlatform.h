#pragma once
// The rest of the local test platform: the package built from the build's programs, and a fresh
// machine root for one run of the setup by an ordinary user, as a new Windows machine would be
// with the online service on 127.0.0.1 (the LocalPlatform) and elevation through sudo.

#include "LocalPlatform.h"

#include "RecorderFixture.h"

#include "oslayer/ServiceManagerEndpoint.h"

#include <QString>
#include <QStringList>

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

struct PackageOptions {
    // Of the client, its library and the setup in the package. The build's own setup version
    // makes a package whose setup is the running one (no hand-off); another one is set into a
    // copy of the setup, which the install then hands off to.
    QString version = builtSetupVersion();
    bool unsignedClient = false;                  // Velmar.exe without its signature
    bool escapingEntry = false;                   // a "../" entry besides the files
};

// Builds the package in `folder`: the files in <folder>/tree and the archive <folder>/VelmarSetup.zip
// (its path returned; empty, with the reason on stderr, when something failed). The client
// recorder as "Velmar.exe", the same with the client's version as "VelmarClient.dll", the setup,
// the service program, the runtime installers, the web helper and legacyPM/VelmarLegacyCLI.exe
// as recorders, and "winhttp.dll", which an install leaves out. Programs carry the version and
// the development signature.
std::string buildPackage(const std::string& folder, const PackageOptions& options = {});
// The names of the files in the archive, in archive order ('/' separated).
std::vector<std::string> packageEntries(const std::string& zip);

class FreshMachine {
public:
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
    int runSetup(const QStringList& arguments, int timeoutMs = 120000) const;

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

// The build's programs the package and the machine are made from.
std::string builtSetupProgram();
std::string builtServiceProgram();

} // namespace VelmarTest
