#pragma once
// The Windows implementation of the escalation client: the in-process fall-backs used when the
// service is disabled, and the launch through which the service is started elevated. Each runs as
// a task on one process-wide thread pool while the calling thread waits for it.

#include "services/escalation/IEscalationClient.h"

class QThreadPool;

namespace Velmar {
namespace Escalation {

class EscalationTask;

class EscalationClientWin : public IEscalationClient {
    Q_OBJECT

public:
    explicit EscalationClientWin(QObject* parent = nullptr);

    // The pool every task runs on; without parent, made on first use.
    static QThreadPool* sEscalationThreadPool();

protected:
    void getSystemErrorText(int code, QString& text) override;
    qint64 executeProcessInternal(const QString& executable, const QString& arguments, const QString& workingFolder,
                                  const QString& environment) override;
    void createDirectoryFallback(const QString& path, const QString& accessControl) override;
    void terminateProcessInternal(int processId) override;
    void closeProcessInternal(int window) override;

private:
    // Runs `task` on the pool and waits for it; a task error becomes error 6 with it.
    void runTask(EscalationTask& task);
};

} // namespace Escalation
} // namespace Velmar
