#pragma once
// The setup's role: it never touches access lists. A switch starts the privileged service's
// program elevated with the matching switch on a worker thread; the outcome arrives as
// RestrictedAccessModeService::restrictedAccessModeResult.

#include "services/restrictedaccessmode/RestrictedAccessMode.h"

#include <memory>
#include <mutex>

class RestrictedAccessModeWorker;

class RestrictedAccessModeClient : public RestrictedAccessMode {
public:
    RestrictedAccessModeClient();
    ~RestrictedAccessModeClient() override;

    // True when the worker was created and its thread started.
    bool enableRestrictedAccessMode() override;
    bool disableRestrictedAccessMode() override;
    bool isExecutingRestrictedAccessMode() override;
    // Forgets the current worker, which deletes itself, once it has finished.
    void cleanWorker() override;

private:
    bool runEscalationServiceAsync(bool enable);

    std::mutex mWorkerMutex;
    RestrictedAccessModeWorker* mWorker = nullptr;
    // Whether the current worker still runs; shared with it, because the worker deletes itself
    // on its own thread and must never be asked after that.
    std::shared_ptr<std::atomic<bool>> mWorkerRunning;
};
