#pragma once
// Runs one escalation request inside the privileged service and writes its reply text: parsing,
// the dispatch over the command words, the two reply layouts and the built-in commands.

#include "oslayer/PipeServer.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace Velmar {
namespace Escalation {

class ICommandProcessor : public QObject {
    Q_OBJECT

public:
    explicit ICommandProcessor(QObject* parent = nullptr);
    ICommandProcessor(const QString& commandText, QObject* parent = nullptr);

    void setCommandText(const QString& commandText);
    int getError() const;
    // Parses and runs the command; `reply` receives the response text.
    int processCommand(QString& reply);
    // Writes the error layout for `error` into `reply` and returns `error`.
    int processExternalError(QString& reply, int error, const QString& message, bool withSystemError);
    void reset();

    // The process that sent the request, as the pipe saw it when it connected; the commands act
    // for it.
    void setRequester(const oslayer::PipePeer& requester);
    const oslayer::PipePeer& requester() const;

protected:
    int parseCommandText();
    void doError(int error, const QString& message, bool withSystemError);
    void doSuccess();
    int ping();
    int stopService();

    virtual int closeProcess() = 0;
    virtual int terminateProcess() = 0;
    virtual int injectLumoIntoProcess() = 0;
    virtual int runScript() = 0;
    virtual int enableAssistiveDevices() = 0;
    virtual int executeProcess() = 0;
    virtual int executeNonElevatedInteractiveProcess() = 0;
    virtual int createDirectory() = 0;
    virtual int deleteDirectory() = 0;
    virtual int deleteFile() = 0;
    virtual int addToMonitorList() = 0;
    virtual int removeFromMonitorList() = 0;
    virtual bool isVelmarUserAdmin() = 0;
    // Whether the requester may have the service stopped (every caller unless a subclass says).
    virtual bool mayStopService() { return true; }
    virtual void getSystemErrorText(int error, QString& text) = 0;
    virtual int setRegistryStringValue() = 0;
    virtual int setRegistryIntValue() = 0;
    virtual int deleteRegistrySubKey() = 0;
    virtual int importHKCURegistryFile() = 0;
    virtual int createYarroCore() = 0;
    virtual int setFilePermissions() = 0;

    int mCommandError = 0;
    int mSystemError = 0;
    QString mCommandText;
    QStringList mArguments;
    QString mResponseText;
    QStringList mReplyValues;

private:
    int dispatch();

    oslayer::PipePeer mRequester;
};

} // namespace Escalation
} // namespace Velmar
