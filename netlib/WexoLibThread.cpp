#include "netlib/WexoLibThread.h"

#include "netlib/WexoLib.h"
#include "netlib/WexonetMem.h"

#include "support/thread/Thread.h"

namespace {

constexpr std::int32_t kTagThread = WexoLibTag('w', 'x', 't', 'h');

struct StartRecord {
    WexoLibThreadFunction function;
    void* argument;
    std::int32_t groupId;
    void* groupUser;
    std::int32_t verbosity;
};

int trampoline(void* context)
{
    StartRecord* record = static_cast<StartRecord*>(context);
    record->function(record->argument);
    WexonetMemFree(record, kTagThread, record->groupId, record->groupUser);
    return 0;
}

} // namespace

std::int32_t WexoLibCreateThread(WexoLibThreadFunction function, void* argument, const WexoLibThreadParams* params)
{
    std::int32_t groupId = 0;
    void* groupUser = nullptr;
    WexoLibGetMemGroup(&groupId, &groupUser);
    auto* record = static_cast<StartRecord*>(
        WexonetMemAlloc(static_cast<std::int32_t>(sizeof(StartRecord)), kTagThread, groupId, groupUser));
    if (!record)
        return -1;
    *record = { function, argument, groupId, groupUser, params ? params->verbosity : 0 };

    Yarro::Thread::ThreadParameters parameters;
    parameters.mPriority = params ? params->priority : 0;
    parameters.mProcessor = Yarro::Thread::ThreadParameters::kProcessorAffinityMask;
    parameters.mName = params && params->name ? params->name : "";
    parameters.mAffinityMask = params && params->affinityMask > 0 ? static_cast<std::uint64_t>(params->affinityMask)
                                                                   : 0xFFFFFFFFull;

    // The thread runs detached: the handle object goes at the end of this scope.
    Yarro::Thread::Thread thread;
    if (!thread.Begin(trampoline, record, &parameters, Yarro::Thread::Thread::GetDefaultFunctionWrapper())) {
        WexonetMemFree(record, kTagThread, groupId, groupUser);
        return -2;
    }
    return 0;
}
