#include "oslayer/CallerEnvironment.h"

#include "oslayer/AtomicFile.h"
#include "oslayer/ProcessImage.h"
#include "oslayer/RootVariable.h"
#include "oslayer/Utf.h"
#include "oslayer/WinError.h"

#include <cstdlib>
#include <cstring>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace oslayer {

namespace {

// Names that steer nothing a program loads, and that root's copy of a product program keeps too:
// who and where the user is, the display, the locale and the sudo rule's record of the requester;
// (tests) the sanitizers' options and the names the test runs set for the programs they start.
const char* const kRootNames[] = {
    "PATH", "HOME", "USER", "LOGNAME", "SHELL", "PWD", "OLDPWD", "SHLVL", "_", "TERM", "COLUMNS", "LINES",
    "HOSTNAME", "MAIL", "TZ", "TMPDIR", "LANG", "LANGUAGE", "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY",
    "SUDO_USER", "SUDO_UID", "SUDO_GID", "SUDO_COMMAND",
#ifdef VELMAR_TEST_ENVIRONMENT_NAMES
    "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "VELMAR_TEST_OUT", "VELMAR_SOURCE_DIR",
    "VELMAR_BINARY_DIR", "VELMAR_CASE_PROCESSES", "VELMAR_CASE_TIMEOUT", "VELMAR_TEST_FRESH_PROCESS",
    "VELMAR_ENTRY_REPORT", "VELMAR_ENTRY_EXIT",
#endif
};

// What the process was named before ClearRefusedEnvironment started it again.
constexpr char kStartNameVariable[] = "VELMAR_START_NAME";

// The product's own variables, each by name: a family of names would let whatever name the
// product learns to read later through unseen. What a root process acts on of them it takes only
// from root (RootVariable.h); they may be carried all the same.
const char* const kProductNames[] = {
    "VELMAR_MACHINE_ROOT", "VELMAR_HARDWARE_ROOT", "VELMAR_INTERACTIVE_USER", "VELMAR_ELEVATION_RESULT",
    "VELMAR_OWN_EXIT_RECORD", kRequesterVariable, kStartNameVariable,
};

// What the service manager gives a service it starts, which no caller carries.
const char* const kServiceNames[] = {"VELMAR_SERVICE_NAME", "VELMAR_SERVICE_ARGS", "VELMAR_SERVICE_READY_FD"};

// What a caller may have besides: the session and its bus, the web engine's switch that drops its
// renderers' sandbox (the renderers are processes of their own, never judged as callers), which
// the machines without user namespaces that run the product need, and the OpenGL choice and bug
// list that the setup sets for itself and its programs inherit (Qt reads them on Windows only).
// Root's copy takes none of these from another account.
const char* const kCallerOnlyNames[] = {
    "XDG_RUNTIME_DIR", "XDG_SESSION_ID", "XDG_SESSION_TYPE", "XDG_SESSION_CLASS", "XDG_SEAT", "XDG_VTNR",
    "DBUS_SESSION_BUS_ADDRESS", "QTWEBENGINE_DISABLE_SANDBOX", "QT_OPENGL", "QT_OPENGL_BUGLIST",
#ifdef VELMAR_TEST_ENVIRONMENT_NAMES
    // The test tree's runs: Qt drawing offscreen or in software on a virtual X server, the web
    // engine without a GPU.
    "QT_QPA_PLATFORM", "QT_QUICK_BACKEND", "QT_SCALE_FACTOR", "QT_XCB_GL_INTEGRATION", "QTWEBENGINE_CHROMIUM_FLAGS",
#endif
};

// The locale's categories, each by name: the C library takes only a locale name from them.
const char* const kLocaleCategories[] = {
    "LC_ALL",     "LC_CTYPE", "LC_NUMERIC", "LC_TIME",      "LC_COLLATE",     "LC_MONETARY",      "LC_MESSAGES",
    "LC_PAPER",   "LC_NAME",  "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION",
};

std::string nameOf(const char* entry, size_t length)
{
    const char* equals = static_cast<const char*>(std::memchr(entry, '=', length));
    return std::string(entry, equals ? static_cast<size_t>(equals - entry) : length);
}

template <size_t N>
bool listed(const std::string& name, const char* const (&names)[N])
{
    for (const char* allowed : names)
        if (name == allowed)
            return true;
    return false;
}

} // namespace

bool IsLocaleCategoryName(const std::string& name)
{
    return listed(name, kLocaleCategories);
}

bool IsCallerEnvironmentNameAllowed(const std::string& name)
{
    return listed(name, kRootNames) || IsLocaleCategoryName(name) || listed(name, kProductNames) ||
           listed(name, kCallerOnlyNames);
}

bool IsRootEnvironmentNameAllowed(const std::string& name)
{
    return listed(name, kRootNames) || IsLocaleCategoryName(name) || listed(name, kProductNames) ||
           listed(name, kServiceNames);
}

std::u16string SystemToolEnvironment()
{
    std::u16string block = u"PATH=/usr/bin:/bin";
    block.push_back(u'\0');
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text(*entry);
        const std::string name = nameOf(text.data(), text.size());
        // A language whose value has a "/" names a file the C library would load its locale from.
        if ((name == "LANG" || name == "LANGUAGE" || IsLocaleCategoryName(name)) && text.find('/') == std::string::npos) {
            block += Utf8ToUtf16(text);
            block.push_back(u'\0');
        }
    }
    block.push_back(u'\0');
    return block;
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
    // Judged by the environment the process started with, and the new start gets that, less the
    // refused names: the product's own start-up code (static initializers that take a variable
    // for themselves and remove it) runs again there and does the same.
    std::string content;
    if (ReadWholeFile("/proc/self/environ", content) != ERROR_SUCCESS)
        return;
    // Each entry ends in its NUL there, so the kept ones are strings in place; the last one too.
    if (!content.empty() && content.back() != '\0')
        content.push_back('\0');
    // Root takes from nobody what would steer its code or its desktop, whatever started it and
    // with whichever switches: not only the elevated copy runs as root.
    const bool root = ::geteuid() == 0;
    const auto allowed = [root](const std::string& name) {
        return root ? IsRootEnvironmentNameAllowed(name) : IsCallerEnvironmentNameAllowed(name);
    };
    bool refused = false;
    std::vector<char*> kept;
    for (size_t at = 0; at < content.size();) {
        size_t end = content.find('\0', at);
        if (end == std::string::npos)
            end = content.size();
        const std::string name = nameOf(content.data() + at, end - at);
        // An entry without a name cannot be unset: the new start takes only the named ones.
        if (end > at && (!allowed(name) || content.find('=', at) >= end)) {
            refused = true;
            if (!name.empty())
                ::unsetenv(name.c_str());
        } else if (end > at && name != kStartNameVariable) {
            kept.push_back(&content[at]);
        }
        at = end + 1;
    }
    if (!refused)
        return;
    // The new start goes through the image itself (no path that could name another file by
    // then), which would name the process "exe": it takes back the name this start has.
    std::string name;
    if (ReadWholeFile("/proc/self/comm", name) == ERROR_SUCCESS && !name.empty() && name.back() == '\n')
        name.pop_back();
    std::string nameEntry = std::string(kStartNameVariable) + "=" + name;
    if (!name.empty())
        kept.push_back(&nameEntry[0]);
    kept.push_back(nullptr);
    if (argv && argv[0])
        ::execve("/proc/self/exe", argv, kept.data());
}

namespace {

void takeBackStartName()
{
    const char* name = std::getenv(kStartNameVariable);
    if (!name)
        return;
    ::prctl(PR_SET_NAME, name, 0, 0, 0);
    ::unsetenv(kStartNameVariable);
}

} // namespace

void ProtectOwnProcess(char** argv)
{
    takeBackStartName();
    ClearRefusedEnvironment(argv);
    MakeOwnProcessUnreachable();
}

} // namespace oslayer
