#include "services/downloader/HostLookup.h"

#include <mutex>

namespace Velmar {
namespace Downloader {
namespace HostLookup {

namespace {

std::mutex gLock;
Resolver gResolver;

} // namespace

QHostInfo lookupHost(const QString& host)
{
    Resolver resolver;
    {
        std::lock_guard<std::mutex> guard(gLock);
        resolver = gResolver;
    }
    return resolver ? resolver(host) : QHostInfo::fromName(host);
}

void setResolverForTesting(Resolver resolver)
{
    std::lock_guard<std::mutex> guard(gLock);
    gResolver = std::move(resolver);
}

} // namespace HostLookup
} // namespace Downloader
} // namespace Velmar
