#pragma once
// The quick escalation as a unit of work: run() is IEscalationClient::quickEscalate(reason).

#include "services/escalation/IWorkerFunctor.h"

#include <QString>

namespace Velmar {
namespace Escalation {

class QuickEscalateFunctor : public IWorkerFunctor {
public:
    explicit QuickEscalateFunctor(const QString& reason) : mReason(reason) {}
    bool run() override;

private:
    QString mReason;
};

} // namespace Escalation
} // namespace Velmar
