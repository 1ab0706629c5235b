#pragma once
// The manager endpoint: the one root process of a machine root that starts and controls services
// for callers who are not root. It listens on <root>/scm/ServiceControlManager (root's socket in
// root's folder, open to every account), identifies each caller by its peer credentials and does
// only what the service's DACL grants that caller: RP to start, WP to stop, LO to interrogate, CR
// for the user-defined controls. Each request is one JSON line and gets one JSON line back.
// Every connection is served on a thread of its own, with one deadline from accept to the end of
// its request and one for its reply, so that a slow caller holds nobody else's start or stop; an
// account gets a bounded number of connections at once (ERROR_PIPE_BUSY beyond).

#include "oslayer/WinError.h"

#include <atomic>
#include <thread>

namespace oslayer {

// Serves the endpoint on the calling thread until `stopFd` becomes readable (an eventfd or a
// pipe). ERROR_ACCESS_DENIED when the process is not root or the machine root refuses it; the
// error of binding the socket otherwise. Returns ERROR_SUCCESS once stopped.
DWORD ServeServiceControlManager(int stopFd);

// Test seam: the deadline of each connection from accept to its request's last byte, and of its
// reply (5000 ms each; 0 restores that).
void SetServiceManagerRequestWaitForTest(int milliseconds);

// The endpoint on a thread of its own, for the life of the object (tests and the demo machine).
class ServiceControlManagerEndpoint {
public:
    ServiceControlManagerEndpoint();
    ~ServiceControlManagerEndpoint();
    ServiceControlManagerEndpoint(const ServiceControlManagerEndpoint&) = delete;
    ServiceControlManagerEndpoint& operator=(const ServiceControlManagerEndpoint&) = delete;

    // Whether it listens (the constructor returns once it does or has failed).
    bool listening() const { return m_listening; }

private:
    int m_stopFd = -1;
    std::atomic<bool> m_listening {false};
    std::thread m_thread;
};

} // namespace oslayer
