#pragma once
// What the tests of the client side share: a machine root that an ordinary user can reach, with
// the service double (servicedouble/) registered in its service control manager, the manager
// endpoint for callers who are not root, and cases of the test program run again as nobody.

#include "EscalationHostSupport.h"

#include "oslayer/ServiceControl.h"
#include "oslayer/ServiceManagerEndpoint.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <string>

namespace EscalationTest {

class ServiceMachine {
public:
    // A prepared root; with `endpoint` the manager endpoint serves it.
    explicit ServiceMachine(bool endpoint = true);
    // Ends every service process it started.
    ~ServiceMachine();

    // Registers the double under `name` with `options` after its log option ("--mode=…",
    // "--wait-hint=…"); `sddl` replaces the default DACL when not empty.
    void registerDouble(const QString& name, const QStringList& options = {}, const QString& sddl = {});
    // Registers `commandLine` (the quoted program, then its arguments) under `name`.
    void registerProgram(const QString& name, const QString& commandLine, const QString& sddl = {});
    // The double's log lines so far.
    QStringList log() const;
    QStringList logLines(const QString& prefix) const;
    // The pid the manager gives for `name` (0 when stopped).
    oslayer::DWORD servicePid(const QString& name) const;
    // Waits (bounded) until the process `pid` has ended.
    static bool waitForEnd(oslayer::DWORD pid, int timeoutMs = 10000);

    const ReachableRoot& root() const { return mRoot; }
    const std::string& logPath() const { return mLogPath; }

private:
    ReachableRoot mRoot;
    std::string mLogPath;
    QStringList mNames;
    std::unique_ptr<oslayer::ServiceControlManagerEndpoint> mEndpoint;
};

// A pipe server of the test process itself (root) on the escalation pipe: it records every request
// it receives and answers each with `answer(request)` (nothing for an empty answer).
class RecordingPipeServer {
public:
    explicit RecordingPipeServer(std::function<QString(const QString&)> answer);
    ~RecordingPipeServer();
    RecordingPipeServer(const RecordingPipeServer&) = delete;
    RecordingPipeServer& operator=(const RecordingPipeServer&) = delete;

    QStringList requests() const;

private:
    void serve();

    std::function<QString(const QString&)> mAnswer;
    int mListener = -1;
    int mStop = -1;
    mutable std::mutex mMutex;
    QStringList mRequests;
    std::thread mThread;
};

// Runs the test case `Suite.DISABLED_Case` of this program again, in a process of its own dropped
// to the ordinary user nobody, with `environment` ("NAME=value") added; its exit code (0 when its
// assertions passed). Such cases are disabled, so that they run only this way.
int runCaseAsNobody(const std::string& suiteAndCase, const std::vector<std::string>& environment = {});
// The same as the ordinary account `uid`/`gid` (another account than nobody, such as daemon).
int runCaseAs(const std::string& suiteAndCase, uid_t uid, gid_t gid, const std::vector<std::string>& environment = {});

} // namespace EscalationTest
