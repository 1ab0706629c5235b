#pragma once
// A unit of work that an EscalationWorker runs on its thread.

namespace Velmar {
namespace Escalation {

class IWorkerFunctor {
public:
    virtual ~IWorkerFunctor() = default;
    virtual bool run() = 0;
};

} // namespace Escalation
} // namespace Velmar
