#include "oslayer/CallerEnvironment.h"

#include "oslayer/AtomicFile.h"
#include "oslayer/ProcessImage.h"
#include "oslayer/WinError.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace oslayer {

namespace {

// Names that steer nothing a program loads: who and where the user is, the display and the
// session bus, the locale, the product's own settings; and the web engine's switch that drops
// its renderers' sandbox (the renderers are processes of their own, never judged as callers),
// which the machines without user namespaces that run the product need.
const char* const kAllowedNames[] = {
    "PATH", "HOME", "USER", "LOGNAME", "SHELL", "PWD", "OLDPWD", "SHLVL", "_", "TERM", "COLUMNS", "LINES",
    "HOSTNAME", "MAIL", "TZ", "TMPDIR", "LANG", "LANGUAGE", "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY",
    "XDG_RUNTIME_DIR", "XDG_SESSION_ID", "XDG_SESSION_TYPE", "XDG_SESSION_CLASS", "XDG_SEAT", "XDG_VTNR",
    "DBUS_SESSION_BUS_ADDRESS", "SUDO_USER", "SUDO_UID", "SUDO_GID", "SUDO_COMMAND",
    "QTWEBENGINE_DISABLE_SANDBOX",
#ifdef VELMAR_TEST_ENVIRONMENT_NAMES
    // The test tree's runs: sanitizer options, Qt drawing offscreen or in software on a virtual
    // X server, the web engine without a GPU.
    "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "QT_QPA_PLATFORM", "QT_QUICK_BACKEND",
    "QT_SCALE_FACTOR", "QT_XCB_GL_INTEGRATION", "QTWEBENGINE_CHROMIUM_FLAGS",
#endif
};

// Families of names: the locale's categories and the product's own variables.
const char* const kAllowedPrefixes[] = {"LC_", "VELMAR_"};

std::string nameOf(const char* entry, size_t length)
{
    const char* equals = static_cast<const char*>(std::memchr(entry, '=', length));
    return std::string(entry, equals ? static_cast<size_t>(equals - entry) : length);
}

} // namespace

bool IsCallerEnvironmentNameAllowed(const std::string& name)
{
    for (const char* allowed : kAllowedNames)
        if (name == allowed)
            return true;
    for (const char* prefix : kAllowedPrefixes)
        if (name.size() > std::strlen(prefix) && name.compare(0, std::strlen(prefix), prefix) == 0)
            return true;
    return false;
}

std::string FirstRefusedEnvironmentName(pid_t pid)
{
    std::string content;
    if (ReadWholeFile("/proc/" + std::to_string(pid) + "/environ", content) != ERROR_SUCCESS)
        return "(unreadable)";
    for (size_t at = 0; at < content.size();) {
        size_t end = content.find('\0', at);
        if (end == std::string::npos)
            end = content.size();
        if (end > at) {
            const std::string name = nameOf(content.data() + at, end - at);
            if (!IsCallerEnvironmentNameAllowed(name))
                return name.empty() ? std::string("(no name)") : name;
        }
        at = end + 1;
    }
    return {};
}

void ClearRefusedEnvironment(char** argv)
{
    // Judged by the environment the process started with: what the product's own start-up code
    // set since is its own choice.
    std::string content;
    if (ReadWholeFile("/proc/self/environ", content) != ERROR_SUCCESS)
        return;
    bool refused = false;
    for (size_t at = 0; at < content.size();) {
        size_t end = content.find('\0', at);
        if (end == std::string::npos)
            end = content.size();
        const std::string name = nameOf(content.data() + at, end - at);
        if (end > at && !IsCallerEnvironmentNameAllowed(name)) {
            refused = true;
            if (!name.empty())
                ::unsetenv(name.c_str());
        }
        at = end + 1;
    }
    if (!refused)
        return;
    // An entry without a name cannot be unset: the new start takes only the named ones.
    std::vector<char*> kept;
    for (char** entry = environ; entry && *entry; ++entry)
        if (**entry != '=' && std::strchr(*entry, '=') && IsCallerEnvironmentNameAllowed(nameOf(*entry, std::strlen(*entry))))
            kept.push_back(*entry);
    kept.push_back(nullptr);
    if (argv && argv[0])
        ::execve("/proc/self/exe", argv, kept.data());
}

void ProtectOwnProcess(char** argv)
{
    ClearRefusedEnvironment(argv);
    MakeOwnProcessUnreachable();
}

} // namespace oslayer
