#pragma once
// The networking library's critical sections: recursive for the owning thread, which leaves once
// per entry. A null WexoCritT pointer names the one global critical section, which lives for the
// whole program, so modules may take it before the library is created and after it is destroyed.

#include <cstdint>

struct WexoCritRecord;

struct WexoCritT {
    WexoCritRecord* record;
};

// WexoCritInitWithFlags(crit, name, 0).
std::int32_t WexoCritInit(WexoCritT* crit, const char* name);

// Allocates the lock record (tag "wxth", current memory group) and stores it in `crit`; -1 when
// the allocation fails (the crit then holds null). With a null crit only the global critical
// section's label changes. `name` (cut to 127 characters) labels the lock. 0 on success.
std::int32_t WexoCritInitWithFlags(WexoCritT* crit, const char* name, std::int32_t flags);

// Frees the record with the tag and group it was allocated with and nulls the crit.
void WexoCritKill(WexoCritT* crit);

void WexoCritEnter(WexoCritT* crit);

// One attempt without waiting: 1 when the calling thread now owns the lock (again, if it already
// did: leave once more), 0 when another thread holds it.
std::int32_t WexoCritTry(WexoCritT* crit);

void WexoCritLeave(WexoCritT* crit);

// Holds a critical section (null: the global one) for the scope.
class WexoCritGuard {
public:
    explicit WexoCritGuard(WexoCritT* crit)
        : mCrit(crit)
    {
        WexoCritEnter(mCrit);
    }
    ~WexoCritGuard() { WexoCritLeave(mCrit); }
    WexoCritGuard(const WexoCritGuard&) = delete;
    WexoCritGuard& operator=(const WexoCritGuard&) = delete;

private:
    WexoCritT* mCrit;
};
