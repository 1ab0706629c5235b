#include "oslayer/TrustedProgram.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace oslayer {

namespace {

bool ownerMayBeTrusted(const struct stat& info)
{
    return info.st_uid == 0 || info.st_uid == ::geteuid();
}

bool fail(std::string* why, const std::string& text)
{
    if (why)
        *why = text;
    return false;
}

// A folder on the way: `own` is the folder that holds the program, whose entries nobody else may
// change; above it a root-owned sticky folder keeps the names of the account's entries its own.
bool folderMayBeTrusted(const struct stat& info, bool own)
{
    if (!S_ISDIR(info.st_mode) || !ownerMayBeTrusted(info))
        return false;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return true;
    return !own && info.st_uid == 0 && (info.st_mode & S_ISVTX);
}

// The walk of OpenTrustedProgram. With `absent`, a name that does not exist on the way (or the
// program itself) is no failure when the folder that lacks it lets no other account add entries:
// *absent is then set and no descriptor returned.
UniqueFd openTrusted(const std::string& path, std::string* why, UniqueFd* held, bool* absent)
{
    const size_t slash = path.rfind('/');
    if (path.empty() || path[0] != '/' || slash == path.size() - 1) {
        fail(why, "not an absolute path to a file");
        return UniqueFd();
    }
    // Nothing stands at the name, and nobody else can put anything there.
    const auto missing = [&](const struct stat& info, const std::string& walked) {
        if (absent && errno == ENOENT && folderMayBeTrusted(info, true)) {
            *absent = true;
            return true;
        }
        if (absent && errno == ENOENT)
            fail(why, "the folder " + (walked.empty() ? std::string("/") : walked) + " may be changed by another account");
        return false;
    };
    UniqueFd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string walked;
    for (size_t at = 1; folder.isValid();) {
        struct stat info {};
        const bool own = at > slash;
        if (::fstat(folder.get(), &info) != 0 || !folderMayBeTrusted(info, own)) {
            fail(why, "the folder " + (walked.empty() ? std::string("/") : walked) + " may be changed by another account");
            return UniqueFd();
        }
        const size_t end = path.find('/', at);
        const std::string name = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (name == "." || name == "..") {
            fail(why, "a path with \".\" or \"..\" in it");
            return UniqueFd();
        }
        if (end == std::string::npos) {
            UniqueFd program(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
            if (!program.isValid() && missing(info, walked))
                return UniqueFd();
            if (!program.isValid() || ::fstat(program.get(), &info) != 0) {
                fail(why, "the program " + path + " cannot be opened");
                return UniqueFd();
            }
            if (!S_ISREG(info.st_mode) || !(info.st_mode & S_IXUSR) || !ownerMayBeTrusted(info)
                || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
                fail(why, "the program " + path + " may be changed by another account");
                return UniqueFd();
            }
            if (held)
                *held = std::move(folder);
            return program;
        }
        if (!name.empty()) {
            UniqueFd next(::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next.isValid() && missing(info, walked))
                return UniqueFd();
            folder = std::move(next);
        }
        walked += "/" + name;
        at = end + 1;
    }
    fail(why, "the folder " + walked + " cannot be opened without following a link");
    return UniqueFd();
}

} // namespace

UniqueFd OpenTrustedProgram(const std::string& path, std::string* why, UniqueFd* held)
{
    return openTrusted(path, why, held, nullptr);
}

bool MayStartProgramAt(const std::string& path, std::string* why)
{
    bool absent = false;
    return openTrusted(path, why, nullptr, &absent).isValid() || absent;
}

} // namespace oslayer
