#pragma once
// The local HTTP server on the loopback address, one per process.

#include "LocalHost/ILocalHostConfig.h"

#include <QtGlobal>

namespace Velmar {
namespace Sdk {
namespace LocalHost {

// Once per process creates the server on a thread of its own and starts it; takes ownership of
// `config`. The server is not part of this build: the call logs an Error and nothing listens.
void startLocalHostServer(ILocalHostConfig* config, bool wait);

// The port the server listens on; 0 before it listens (always, in this build).
quint16 listeningPort();

} // namespace LocalHost
} // namespace Sdk
} // namespace Velmar
