#pragma once
// The tasks of EscalationClientWin. Each is a QRunnable that the pool does not delete: it lives on
// the waiting caller's stack, keeps its results in its own fields and releases the caller's
// semaphore at the end of its run.

#include <QRunnable>
#include <QString>

class QSemaphore;

namespace Velmar {
namespace Escalation {

class EscalationTask : public QRunnable {
public:
    explicit EscalationTask(QSemaphore* semaphore) : mSemaphore(semaphore) { setAutoDelete(false); }
    int windowsError() const { return mWindowsError; }
    QSemaphore* semaphore() const { return mSemaphore; }

protected:
    void finish(int windowsError);

private:
    QSemaphore* mSemaphore;
    int mWindowsError = 0;
};

// The folder with its missing parents, with the SDDL access-control text when one is given.
class CreateDirectoryTask : public EscalationTask {
public:
    CreateDirectoryTask(QSemaphore* semaphore, const QString& path, const QString& accessControl)
        : EscalationTask(semaphore), mPath(path), mAccessControl(accessControl) {}
    void run() override;

private:
    QString mPath;
    QString mAccessControl;
};

// The program through the shell ("open"), which raises the elevation prompt for a program that
// needs administrator rights; the environment items go to the started program only.
class ExecuteProcessTask : public EscalationTask {
public:
    ExecuteProcessTask(QSemaphore* semaphore, const QString& executable, const QString& arguments,
                       const QString& workingFolder, const QString& environment)
        : EscalationTask(semaphore), mExecutable(executable), mArguments(arguments), mWorkingFolder(workingFolder),
          mEnvironment(environment) {}
    void run() override;
    qint64 processId() const { return mProcessId; }

private:
    QString mExecutable;
    QString mArguments;
    QString mWorkingFolder;
    QString mEnvironment;
    qint64 mProcessId = 0;
};

// Ends the process (the intended exit code is 62097).
class TerminateProcessTask : public EscalationTask {
public:
    TerminateProcessTask(QSemaphore* semaphore, int processId) : EscalationTask(semaphore), mProcessId(processId) {}
    void run() override;

private:
    int mProcessId;
};

// Asks the window to close.
class CloseProcessTask : public EscalationTask {
public:
    CloseProcessTask(QSemaphore* semaphore, int window) : EscalationTask(semaphore), mWindow(window) {}
    void run() override;

private:
    int mWindow;
};

} // namespace Escalation
} // namespace Velmar
