#include "services/rest/RestAuthenticationFailureNotifier.h"

#include <atomic>

namespace Velmar {
namespace Services {

namespace {
// Atomic because responses on any thread read it; init() and release() themselves run while no
// REST traffic does.
std::atomic<RestAuthenticationFailureNotifier*> gNotifier {nullptr};
} // namespace

void RestAuthenticationFailureNotifier::init()
{
    if (gNotifier.load())
        return;
    // Listeners on other threads receive the code queued.
    registerRestMetaTypes();
    gNotifier.store(new RestAuthenticationFailureNotifier());
}

RestAuthenticationFailureNotifier* RestAuthenticationFailureNotifier::instance()
{
    return gNotifier.load();
}

void RestAuthenticationFailureNotifier::release()
{
    delete gNotifier.exchange(nullptr);
}

void RestAuthenticationFailureNotifier::fireAuthenticationError(restError error)
{
    if (RestAuthenticationFailureNotifier* notifier = gNotifier.load())
        emit notifier->authenticationError(error);
}

} // namespace Services
} // namespace Velmar
