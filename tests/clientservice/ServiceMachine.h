#pragma once
// A machine for the service program: a root that an ordinary user can reach, prepared by root,
// with the manager endpoint, the development signer trusted and the program copied into its
// install folder, "C:\Program Files (x86)\Velmar".

#include "EscalationHostSupport.h"

#include "oslayer/ServiceControl.h"
#include "oslayer/ServiceManagerEndpoint.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <sys/types.h>

namespace ClientServiceTest {

class ServiceMachine {
public:
    ServiceMachine();
    ~ServiceMachine();

    const EscalationTest::ReachableRoot& root() const { return mRoot; }
    // The installed program.
    const std::string& program() const { return mProgram; }

    // Runs the installed program (or `program`) with `arguments` and `environment` added; its
    // exit code, or -1 when it did not end within 60 s.
    int run(const QStringList& arguments, const QStringList& environment = {}, const std::string& program = {}) const;

    // The text of the log file with the base name, empty when there is none.
    QString log(const QString& baseName = QStringLiteral("VelmarClientService_Log")) const;
    bool logExists(const QString& baseName = QStringLiteral("VelmarClientService_Log")) const;
    // Waits (inotify on the log folder, at most `timeoutMs`) until the service's log holds `text`.
    bool waitForLog(const QString& text, int timeoutMs = 30000) const;

    // The registration as the manager holds it; false when there is none.
    bool config(oslayer::QUERY_SERVICE_CONFIGW& config, std::u16string& sddl) const;
    oslayer::SERVICE_STATUS_PROCESS status() const;
    // Waits (bounded) until the service reports `state`.
    bool waitForState(oslayer::DWORD state, int timeoutMs = 20000) const;
    // Starts the service through the manager for the client process `caller`, as the setup and the
    // client do, and waits until it reports running.
    bool startFor(pid_t caller) const;

private:
    EscalationTest::ReachableRoot mRoot;
    std::unique_ptr<oslayer::ServiceControlManagerEndpoint> mEndpoint;
    std::string mProgram;
};

using EscalationTest::waitForProcessEnd;

} // namespace ClientServiceTest
