#include "netlib/WexoCrit.h"

#include "netlib/WexoLib.h"
#include "netlib/WexonetMem.h"

#include "support/thread/Mutex.h"

#include <new>

struct WexoCritRecord {
    Yarro::Thread::Mutex mutex;
    bool enabled = true;
    std::int32_t groupId = 0;
    void* groupUser = nullptr;
    char name[128] = {};
};

namespace {

constexpr std::int32_t kTagThread = WexoLibTag('w', 'x', 't', 'h');

// Built on first use and never rebuilt: library creation and destruction only relabel it, since
// modules hold it around the library's own start and stop.
WexoCritRecord& globalRecord()
{
    static WexoCritRecord record;
    return record;
}

WexoCritRecord* recordOf(const WexoCritT* crit)
{
    return crit ? crit->record : &globalRecord();
}

void setName(WexoCritRecord& record, const char* name)
{
    std::int32_t i = 0;
    for (; name && name[i] && i < static_cast<std::int32_t>(sizeof record.name) - 1; ++i)
        record.name[i] = name[i];
    record.name[i] = '\0';
}

} // namespace

std::int32_t WexoCritInit(WexoCritT* crit, const char* name)
{
    return WexoCritInitWithFlags(crit, name, 0);
}

std::int32_t WexoCritInitWithFlags(WexoCritT* crit, const char* name, std::int32_t)
{
    if (!crit) {
        setName(globalRecord(), name);
        return 0;
    }
    std::int32_t groupId = 0;
    void* groupUser = nullptr;
    WexoLibGetMemGroup(&groupId, &groupUser);
    void* block = WexonetMemAlloc(static_cast<std::int32_t>(sizeof(WexoCritRecord)), kTagThread, groupId, groupUser);
    if (!block) {
        crit->record = nullptr;
        return -1;
    }
    WexoCritRecord* record = new (block) WexoCritRecord;
    record->groupId = groupId;
    record->groupUser = groupUser;
    setName(*record, name);
    crit->record = record;
    return 0;
}

void WexoCritKill(WexoCritT* crit)
{
    if (!crit) {
        setName(globalRecord(), nullptr);
        return;
    }
    WexoCritRecord* record = crit->record;
    if (!record)
        return;
    const std::int32_t groupId = record->groupId;
    void* groupUser = record->groupUser;
    record->~WexoCritRecord();
    WexonetMemFree(record, kTagThread, groupId, groupUser);
    crit->record = nullptr;
}

void WexoCritEnter(WexoCritT* crit)
{
    WexoCritRecord* record = recordOf(crit);
    if (record && record->enabled)
        record->mutex.Lock(Yarro::Thread::kTimeoutNone);
}

std::int32_t WexoCritTry(WexoCritT* crit)
{
    WexoCritRecord* record = recordOf(crit);
    if (!record || !record->enabled)
        return 1;
    return record->mutex.Lock(Yarro::Thread::kTimeoutImmediate) > 0 ? 1 : 0;
}

void WexoCritLeave(WexoCritT* crit)
{
    WexoCritRecord* record = recordOf(crit);
    if (record && record->enabled)
        record->mutex.Unlock();
}
