#pragma once
// Runs a unit of work on the thread it was moved to and reports the outcome once through
// finished(bool). It owns the work; the thread is not its own.

#include "services/escalation/IWorkerFunctor.h"

#include <QObject>

#include <memory>

class QThread;

namespace Velmar {
namespace Escalation {

class EscalationWorker : public QObject {
    Q_OBJECT

public:
    EscalationWorker(QThread* thread, IWorkerFunctor* functor);
    ~EscalationWorker() override;

    QThread* workerThread() const { return mThread; }

signals:
    void finished(bool result);

public slots:
    void started();

private:
    QThread* mThread;
    std::unique_ptr<IWorkerFunctor> mFunctor;
};

} // namespace Escalation
} // namespace Velmar
