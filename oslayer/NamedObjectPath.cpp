#include "oslayer/NamedObjectPath.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/UserProcess.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace oslayer {

namespace {

constexpr std::size_t kMaxNameLength = 260;

bool StartsWith(const std::string& text, const char* prefix, std::size_t length)
{
    return text.compare(0, length, prefix) == 0;
}

std::string EncodeName(const std::string& name)
{
    std::string encoded;
    for (const char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
            || u == '-' || u == '_' || (u == '.' && !encoded.empty());
        if (plain) {
            encoded += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", u);
            encoded += escaped;
        }
    }
    return encoded;
}

// The account whose session the calling process runs in.
uid_t sessionUser()
{
    const uid_t self = ::geteuid();
    if (self != 0)
        return self;
    const uid_t interactive = InteractiveUserId();
    return interactive == static_cast<uid_t>(-1) ? 0 : interactive;
}

// <root>/objects/Local/<uid>, made for the session's user when missing. The shared Local folder
// is sticky, so a folder another account made cannot be replaced: it is refused, never used.
std::string sessionFolder()
{
    const std::string shared = SharedMachineFolder("objects/Local");
    if (shared.empty())
        return {};
    const uid_t user = sessionUser();
    const std::string folder = shared + "/" + std::to_string(user);
    if (::mkdir(folder.c_str(), 0700) == 0) {
        // Made by the elevated copy before its user made it: the folder is the user's all the same.
        if (user != ::geteuid() && ::chown(folder.c_str(), user, static_cast<gid_t>(-1)) != 0) {
            SetLastErrorFromErrno();
            ::rmdir(folder.c_str());
            return {};
        }
    } else if (errno != EEXIST) {
        SetLastErrorFromErrno();
        return {};
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != user || (st.st_mode & 022) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    return folder;
}

} // namespace

std::string NamedObjectPath(const std::string& name, const std::string& kind)
{
    bool global = false;
    std::string bare = name;
    if (StartsWith(name, "Global\\", 7)) {
        global = true;
        bare = name.substr(7);
    } else if (StartsWith(name, "Local\\", 6)) {
        bare = name.substr(6);
    }
    if (bare.empty() || name.size() > kMaxNameLength) {
        SetLastError(bare.empty() ? ERROR_INVALID_NAME : ERROR_FILENAME_EXCED_RANGE);
        return {};
    }
    // Root made the Global folder sticky: a name taken by one account cannot be replaced by another.
    const std::string folder = global ? SharedMachineFolder("objects/Global") : sessionFolder();
    if (folder.empty())
        return {};
    return folder + "/" + EncodeName(bare) + "." + kind;
}

} // namespace oslayer
