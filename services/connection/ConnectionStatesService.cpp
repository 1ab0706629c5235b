#include "services/connection/ConnectionStatesService.h"

#include <mutex>
#include <utility>

namespace Velmar {
namespace Services {
namespace Connection {

namespace {

std::mutex sQueryMutex;
ConnectionStatesService::GlobalOnlineQuery sGlobalOnlineQuery;

} // namespace

ConnectionStatesService* ConnectionStatesService::instance()
{
    return nullptr;
}

bool ConnectionStatesService::isGlobalStateOnline(bool ignoreRequiredUpdate)
{
    GlobalOnlineQuery query;
    {
        std::lock_guard<std::mutex> lock(sQueryMutex);
        query = sGlobalOnlineQuery;
    }
    return query ? query(ignoreRequiredUpdate) : false;
}

bool ConnectionStatesService::isUserOnline(Session::SessionRef)
{
    // No session's online checks exist yet to tell a user online.
    return false;
}

void ConnectionStatesService::setGlobalOnlineQueryForTest(GlobalOnlineQuery query)
{
    std::lock_guard<std::mutex> lock(sQueryMutex);
    sGlobalOnlineQuery = std::move(query);
}

} // namespace Connection
} // namespace Services
} // namespace Velmar
