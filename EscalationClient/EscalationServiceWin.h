#pragma once
// The service's own side of the escalation core: which processes may use the service, the list of
// processes the client registered for monitoring, and the watcher of the client process, which
// ends the registered processes and the service when the client ends.

#include "services/escalation/IEscalationService.h"

#include "oslayer/Processes.h"

#include <QMap>
#include <QString>

#include <atomic>
#include <sys/types.h>
#include <thread>

namespace Velmar {
namespace Escalation {

class EscalationServiceWin : public IEscalationService {
    Q_OBJECT

public:
    // Exit code meant for the monitored processes that the watcher ends.
    static constexpr unsigned kMonitoredProcessExitCode = 62097;

    EscalationServiceWin(bool useGivenArguments, QStringList arguments, QObject* parent = nullptr);
    // Wakes the watcher and waits for it: it never ends an event loop after this object is gone.
    ~EscalationServiceWin() override;

    // One monitored process: its name as registered, and what identified it then.
    struct MonitoredProcess {
        QString executable;
        unsigned long long startTicks = 0; // 0 when it could not be read then
    };
    // A copy of the process-wide monitor list.
    static QMap<quint64, MonitoredProcess> monitorList();
    static void clearMonitorList();

protected:
    CommandError validateCaller(unsigned int processId) override;
    // At every later request: the caller is still not traced and still out of its account's reach.
    CommandError revalidateCaller(unsigned int processId) override;
    // As it connects: no code besides its image can be in the process.
    bool admitPipeClient(unsigned int processId, QString& why) override;
    void addToMonitorListInternal(QString reply) override;
    void removeFromMonitorListInternal(QString reply) override;

private:
    // Waits on the client's process, opened when this object was made, and ends the listed
    // processes of the client's account once it ends.
    void processWatcher(const oslayer::ProcessHandle& caller, uid_t callerUid);

    int mWakeFd = -1;
    std::atomic<bool> mStopping {false};
    std::thread mWatcher;
};

} // namespace Escalation
} // namespace Velmar
