#pragma once
// The service's command processor: the command handlers, the administrator test and the system
// error texts, with the two process-wide values the service sets at start.
//
// The handlers of each family of commands have a source file of their own.

#include "services/escalation/ICommandProcessor.h"

#include "oslayer/Files.h"
#include "oslayer/SecurityDescriptor.h"

#include <string>

namespace Velmar {
namespace Escalation {

// Ends a reply's last field where the client reads a C string.
constexpr QChar kNul = QChar(0);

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
    // Removes the copies of programs that root made for their start and that an earlier run of the
    // service, ended before it could, left behind.
    static void clearLeftCopies();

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
    bool mayStopService() override;
    void getSystemErrorText(int error, QString& text) override;
    int setRegistryStringValue() override;
    int setRegistryIntValue() override;
    int deleteRegistrySubKey() override;
    int importHKCURegistryFile() override;
    int createYarroCore() override;
    int setFilePermissions() override;

    void setRegistryValuePostProcess();

    // The process starters. Each takes the executable, arguments, working folder and environment
    // text, and gives the process id or the Windows error; `imageFd` is the checked program,
    // started as it is. They act for the requester, so they are members.
    bool createProcessOnUserSession(QString exe, QString args, QString workDir, QString environment,
                                    unsigned int& pid, unsigned int& error, int imageFd = -1);
    bool createNonElevatedProcessOnUserSession(QString exe, QString args, QString workDir, QString environment,
                                               unsigned int& pid, unsigned int& error);
    bool shellExecuteProcess(QString exe, QString args, QString workDir, QString environment, unsigned int& pid,
                             unsigned int& error, int imageFd = -1);

private:
    QString systemError();
    // The value of field `index`: its text when the request has it, else empty.
    QString fieldValue(int index) const;

    // The texts of the shared opening steps of the folder and file commands.
    struct FolderCommandTexts {
        const char* invalidMessage;
        const char* invalidLog;
        const char* disallowedLog;
        const char* failureMessage;
        bool lastMayBeLink = false; // a link at the end is the entry itself, deleted as such
    };
    // Too few fields answer 3 (with the NUL), a path that the folder check refuses answers 11
    // (without it); false then. Otherwise `path` is field 1 and `folded` its checked form.
    bool openFolderCommand(const FolderCommandTexts& texts, QString& path, QString& folded);
    // Whether the requester may have `name` in the folder open as `folder` (the folded path
    // `folded`) deleted: 0, or the Windows error that refuses it.
    oslayer::DWORD mayDeleteFor(const QString& folded, int folder, const std::string& name);
    // DeleteFile for a file that is no link, reached as `pinned` (its folder held open); `folded`
    // is its path as other processes see it.
    void deleteFileBelow(const QString& path, const QString& folded, const QString& pinned, QStringList& holders);
    // Opens the file for deletion; the holders found on the way go to `holders`. 0 or the error.
    int getFileDeleteHandle(const QString& path, const QString& holderPath, oslayer::FileHandle& handle,
                            QStringList& holders);
    // The holder search of getFileDeleteHandle, with the termination of what it finds.
    int terminateFileHolders(const QString& path, QStringList& holders, QString& lastFailedHolder);
    int writeRegistryCommand(const char* name, bool isString);
    static QString processPath(const QString& path);
    void addToJob(const QString& name, unsigned int pid);
    // Steps 6 and 7 of ExecuteProcess for the checked program open as `imageFd`: started in the
    // way of the service's mode, answered, and added to the job; `pid` gets its id (0 on failure).
    void startChecked(const QString& exe, const QString& args, const QString& workDir, const QString& environment,
                      const QString& job, int imageFd, unsigned int& pid);
    // Whether the requester may have the process terminated or injected into.
    bool mayActOnProcess(oslayer::DWORD processId);

    static unsigned int sVelmarPid;
    static bool sProcessExecutionMode;
};

} // namespace Escalation
} // namespace Velmar
