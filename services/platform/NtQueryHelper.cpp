#include "services/platform/NtQueryHelper.h"

#include "services/log/Logger.h"

#include <mutex>

bool NtQueryHelper::init()
{
    static std::once_flag once;
    // The native queries are linked into the program, so there is nothing to load that could fail.
    std::call_once(once, [] { LOG_EVENT << "Initialize NtQueryXXX code"; });
    return true;
}
