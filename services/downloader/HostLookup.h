#pragma once
// The downloader's blocking host-name look-up, in one place so that tests can answer it from a
// table instead of the system resolver.

#include <QHostInfo>
#include <QString>

#include <functional>

namespace Velmar {
namespace Downloader {
namespace HostLookup {

using Resolver = std::function<QHostInfo(const QString& host)>;

// Resolves `host`, blocking the calling thread; QHostInfo::fromName unless a test replaced it.
QHostInfo lookupHost(const QString& host);

// Replaces the resolver for the whole process; an empty one restores the system resolver.
void setResolverForTesting(Resolver resolver);

} // namespace HostLookup
} // namespace Downloader
} // namespace Velmar
