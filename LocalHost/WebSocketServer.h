#pragma once
// The local WebSocket server through which the installer page and the elevated copy reach the
// setup, one per process.

#include "LocalHost/IWebSocketServerConfig.h"

namespace Velmar {
namespace LocalHost {

// Once per process creates the server on a thread of its own and starts it; takes ownership of
// `config`. The server is not part of this build: the call logs an Error and nothing listens.
void startWebSocketServer(IWebSocketServerConfig* config);

} // namespace LocalHost
} // namespace Velmar
