#include "UIToolkit/WebEngineModule.h"

#include "services/log/Logger.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

// The module's bytes, where the program carries it (cmake: velmar_embed_web_engine_module).
extern "C" {
extern const char velmarWebEngineModule[] __attribute__((weak));
extern const char velmarWebEngineModuleEnd[] __attribute__((weak));
}

namespace Velmar {
namespace UIToolkit {

namespace {

bool gRegistered = false;
WebEngineModuleFactory gFactory {};
bool gLoadTried = false;

// The carried module goes to an anonymous file, sealed before the loader opens it: what is loaded
// is the program's own code, which no path and no other process can change.
bool loadCarriedModule()
{
    const char* at = velmarWebEngineModule;
    const char* const end = velmarWebEngineModuleEnd;
    if (!at || !end || end <= at) {
        LOG_ERROR << "This program carries no web engine module.";
        return false;
    }
    const int fd = ::memfd_create("uitoolkit_web", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        LOG_ERROR << "Cannot make the web engine module's file: " << std::strerror(errno);
        return false;
    }
    while (at < end) {
        const ssize_t written = ::write(fd, at, static_cast<size_t>(end - at));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            LOG_ERROR << "Cannot write the web engine module's file: " << std::strerror(errno);
            ::close(fd);
            return false;
        }
        at += written;
    }
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        LOG_ERROR << "Cannot seal the web engine module's file: " << std::strerror(errno);
        ::close(fd);
        return false;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ::close(fd);
    if (!module) {
        const char* why = ::dlerror();
        LOG_ERROR << "Cannot load the web engine module: " << (why ? why : "unknown error");
        return false;
    }
    if (!gRegistered) {
        LOG_ERROR << "The web engine module did not register itself.";
        return false;
    }
    return true;
}

} // namespace

void RegisterWebEngineModule(const WebEngineModuleFactory& factory)
{
    gFactory = factory;
    gRegistered = true;
}

const WebEngineModuleFactory* WebEngineModule()
{
    if (!gRegistered && !gLoadTried) {
        gLoadTried = true;
        loadCarriedModule();
    }
    return gRegistered ? &gFactory : nullptr;
}

} // namespace UIToolkit
} // namespace Velmar
