#pragma once
// The tasks of EscalationClientWin. Each is a QRunnable that the pool does not delete: it lives on
// the waiting caller's stack, keeps its results in its own fields and tells the caller at the end
// of its run.

#include <QRunnable>
#include <QString>

#include <condition_variable>

class QThreadPool;

namespace Velmar {
namespace Escalation {

class EscalationTask : public QRunnable {
public:
    EscalationTask() { setAutoDelete(false); }
    // Runs the task on `pool` and returns once it has finished; its results may then be read.
    void runOn(QThreadPool* pool);
    int windowsError() const { return mWindowsError; }

protected:
    // The task's work, on a thread of the pool; the Windows error code, 0 for success.
    virtual int perform() = 0;

private:
    void run() final;

    // The hand-overs to the pool's thread and back go through a lock of this file, not only
    // through the pool's: what the caller set before the start comes before the work, and the
    // work before what the caller reads after the wait.
    std::condition_variable mFinished;
    bool mDone = false;
    int mWindowsError = 0;
};

// The folder with its missing parents, with the SDDL access-control text when one is given.
class CreateDirectoryTask : public EscalationTask {
public:
    CreateDirectoryTask(const QString& path, const QString& accessControl) : mPath(path), mAccessControl(accessControl) {}

protected:
    int perform() override;

private:
    QString mPath;
    QString mAccessControl;
};

// The program through the shell ("open"), which raises the elevation prompt for a program that
// needs administrator rights; the environment items go to the started program only.
class ExecuteProcessTask : public EscalationTask {
public:
    ExecuteProcessTask(const QString& executable, const QString& arguments, const QString& workingFolder,
                       const QString& environment)
        : mExecutable(executable), mArguments(arguments), mWorkingFolder(workingFolder), mEnvironment(environment) {}
    qint64 processId() const { return mProcessId; }

protected:
    int perform() override;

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
    explicit TerminateProcessTask(int processId) : mProcessId(processId) {}

protected:
    int perform() override;

private:
    int mProcessId;
};

// Asks the window to close.
class CloseProcessTask : public EscalationTask {
public:
    explicit CloseProcessTask(int window) : mWindow(window) {}

protected:
    int perform() override;

private:
    int mWindow;
};

} // namespace Escalation
} // namespace Velmar
