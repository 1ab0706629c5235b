#pragma once
// The service side of the escalation protocol: the pipe server that the privileged service
// derives from. It learns from its start arguments which process started the service, validates
// every calling process, runs each request through a fresh command processor, forwards the
// monitor-list replies to its subclass and ends the event loop when a caller asks the service to
// stop. A caller that fails validation is refused and the service serves on. The checks of a
// caller, the commands and the monitor-list calls run on the workers of the pipe server.

#include "services/escalation/CommandError.h"
#include "services/escalation/IPCServer.h"

#include <QStringList>

namespace Velmar {
namespace Escalation {

class IEscalationService : public IPCServer {
    Q_OBJECT

public:
    // `useGivenArguments`: the service control manager's start arguments are `arguments`;
    // otherwise the program's command line is read.
    IEscalationService(bool useGivenArguments, QStringList arguments, QObject* parent = nullptr);
    ~IEscalationService() override;

    bool isRunning() const { return mRunning; }
    quint64 callerProcessId() const { return mCallerProcessId; }

    // How long the service waits after a "STOP" reply before it ends.
    static constexpr int kStopDelayMs = 1000;

public slots:
    void onClientRequestedExit();

protected:
    bool validatePipeClient(unsigned int pid, QString& reply) override;
    bool revalidatePipeClient(unsigned int pid, QString& reply) override;
    QString processMessage(QString message) override;
    virtual CommandError validateCaller(unsigned int pid) = 0;
    // What must still hold of a validated caller at each of its later requests.
    virtual CommandError revalidateCaller(unsigned int pid);
    virtual void addToMonitorListInternal(QString reply) = 0;
    virtual void removeFromMonitorListInternal(QString reply) = 0;

private:
    bool refuseCaller(CommandError result, QString& reply);
    void readCallerProcessId(const QStringList& arguments);

    quint64 mCallerProcessId = 0;
    bool mPlatformInitialised = false;
};

} // namespace Escalation
} // namespace Velmar
