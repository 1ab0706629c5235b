#include "oslayer/NamedObjectPath.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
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

// <root>/objects/Local/<uid>, the caller's own, made when missing. The shared Local folder is
// sticky, so a folder another account made cannot be replaced: it is refused, never used. Root's
// is <root>/objects/Local/0 whoever sits at the seat: a folder of the seat's user would let that
// user hold root's mutexes, or swap the folder for a link and have root create files elsewhere.
// The folder is entered by descriptor from the root-owned Local folder, without following a
// link, and judged by what was opened.
std::string sessionFolder()
{
    const std::string shared = SharedMachineFolder("objects/Local");
    if (shared.empty())
        return {};
    const uid_t user = ::geteuid();
    const UniqueFd anchor(::open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!anchor.isValid()) {
        SetLastErrorFromErrno();
        return {};
    }
    const std::string name = std::to_string(user);
    if (::mkdirat(anchor.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
        SetLastErrorFromErrno();
        return {};
    }
    const UniqueFd folder(::openat(anchor.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!folder.isValid() || ::fstat(folder.get(), &st) != 0 || st.st_uid != user || (st.st_mode & 022) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    return shared + "/" + name;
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
