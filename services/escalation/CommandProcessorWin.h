#pragma once
// The service's command processor: the command handlers, the administrator test and the system
// error texts, with the two process-wide values the service sets at start.
//
// The handlers of the process, file, registry and permission commands are not part of this build
// yet: each answers that its command failed (kCommandErrorCommandFailed). The monitor-list
// commands are here.

#include "services/escalation/ICommandProcessor.h"

namespace Velmar {
namespace Escalation {

class CommandProcessorWin : public ICommandProcessor {
    Q_OBJECT

public:
    explicit CommandProcessorWin(QObject* parent = nullptr);
    CommandProcessorWin(const QString& commandText, QObject* parent = nullptr);

    // The client process that started the service.
    static void setVelmarPid(unsigned int pid);
    static unsigned int velmarPid();
    // True when the service runs as a Windows service.
    static void setProcessExecutionMode(bool asService);
    static bool processExecutionMode();

protected:
    int closeProcess() override;
    int terminateProcess() override;
    int injectLumoIntoProcess() override;
    int runScript() override;
    int enableAssistiveDevices() override;
    int executeProcess() override;
    int executeNonElevatedInteractiveProcess() override;
    int createDirectory() override;
    int deleteDirectory() override;
    int deleteFile() override;
    int addToMonitorList() override;
    int removeFromMonitorList() override;
    bool isVelmarUserAdmin() override;
    void getSystemErrorText(int error, QString& text) override;
    int setRegistryStringValue() override;
    int setRegistryIntValue() override;
    int deleteRegistrySubKey() override;
    int importHKCURegistryFile() override;
    int createYarroCore() override;
    int setFilePermissions() override;

private:
    QString systemError();
    // The value of field `index`: its text when the request has it, else empty.
    QString fieldValue(int index) const;
    // The answer of a command whose handler is absent: the error layout with 11, then `tail`.
    int notAvailable(const char* handler, const QString& tail = QString());

    static unsigned int sVelmarPid;
    static bool sProcessExecutionMode;
};

} // namespace Escalation
} // namespace Velmar
