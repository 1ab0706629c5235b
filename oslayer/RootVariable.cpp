#include "oslayer/RootVariable.h"

#include "oslayer/AtomicFile.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>

namespace oslayer {

namespace {

constexpr const char* kLauncherNames[] = {"SUDO_UID", "SUDO_GID", "SUDO_USER", "SUDO_COMMAND", "PKEXEC_UID"};

// The product's variables that root acts on, and takes only from root.
constexpr const char* kRootChosenNames[] = {"VELMAR_MACHINE_ROOT", "VELMAR_HARDWARE_ROOT", "VELMAR_INTERACTIVE_USER",
                                            kRequesterVariable};

std::string nameOf(const std::string& entry)
{
    return entry.substr(0, entry.find('='));
}

// The environment the process started with, as the kernel keeps it (what the loader saw), read
// once: setenv never writes there.
const std::map<std::string, std::string>& startingEnvironment()
{
    static std::map<std::string, std::string> variables;
    static std::once_flag read;
    std::call_once(read, [] {
        std::string content;
        if (ReadWholeFile("/proc/self/environ", content) != ERROR_SUCCESS)
            return;
        for (size_t at = 0; at < content.size();) {
            size_t end = content.find('\0', at);
            if (end == std::string::npos)
                end = content.size();
            const size_t equals = content.find('=', at);
            if (equals < end)
                variables.emplace(content.substr(at, equals - at), content.substr(equals + 1, end - equals - 1));
            at = end + 1;
        }
    });
    return variables;
}

} // namespace

uid_t LaunchingAccount()
{
    for (const char* name : {"SUDO_UID", "PKEXEC_UID"}) {
        const char* value = std::getenv(name);
        if (!value || !*value)
            continue;
        char* end = nullptr;
        const unsigned long uid = std::strtoul(value, &end, 10);
        // A value that is no account number still says that a launcher started the process.
        if (*end != '\0' || uid == 0)
            return uid == 0 && *end == '\0' ? static_cast<uid_t>(-1) : static_cast<uid_t>(-2);
        return static_cast<uid_t>(uid);
    }
    return static_cast<uid_t>(-1);
}

uid_t RequestingAccount()
{
    const uid_t launched = LaunchingAccount();
    if (launched != static_cast<uid_t>(-1))
        return launched;
    const char* named = RootChosenVariable(kRequesterVariable);
    if (!named || !*named)
        return static_cast<uid_t>(-1);
    char* end = nullptr;
    const unsigned long uid = std::strtoul(named, &end, 10);
    if (*end != '\0' || named[0] < '0' || named[0] > '9' || uid >= static_cast<unsigned long>(static_cast<uid_t>(-2)))
        return static_cast<uid_t>(-2);
    return uid == 0 ? static_cast<uid_t>(-1) : static_cast<uid_t>(uid);
}

const char* RootChosenVariable(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || ::geteuid() != 0 || LaunchingAccount() == static_cast<uid_t>(-1))
        return value;
    const auto& started = startingEnvironment();
    const auto given = started.find(name);
    // Set since the start, by the process's own code.
    if (given == started.end() || given->second != value)
        return value;
    return nullptr;
}

std::vector<std::string> RootChildEnvironment(const std::vector<std::string>& environment, const std::string& machineRoot)
{
    std::vector<std::string> child;
    for (const std::string& entry : environment) {
        const std::string name = nameOf(entry);
        bool drop = name == "VELMAR_MACHINE_ROOT" || name == kRequesterVariable;
        for (const char* launcher : kLauncherNames)
            drop = drop || name == launcher;
        for (const char* chosen : kRootChosenNames)
            drop = drop || (name == chosen && !RootChosenVariable(chosen));
        if (!drop)
            child.push_back(entry);
    }
    child.push_back("VELMAR_MACHINE_ROOT=" + machineRoot);
    // The launcher's statement goes; the account it named stays the one this start acts for.
    const uid_t requester = RequestingAccount();
    if (requester == static_cast<uid_t>(-2))
        child.push_back(std::string(kRequesterVariable) + "=-");
    else if (requester != static_cast<uid_t>(-1))
        child.push_back(std::string(kRequesterVariable) + "=" + std::to_string(requester));
    return child;
}

} // namespace oslayer
