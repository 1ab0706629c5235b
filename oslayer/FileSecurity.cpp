#include "oslayer/FileSecurity.h"

#include "oslayer/ErrorMapping.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace oslayer {

namespace {

struct Dacl {
    bool protectedFlag = false; // "P" after "D:"
    bool hasEntries = false;
    mode_t bits = 0;
};

// Unix permission bits of one right for a file: execute is kept for folders only, where it
// means traversal; "all" on a data file is read and write.
bool rightBits(const std::string& right, bool folder, mode_t& bits)
{
    const mode_t all = folder ? 07 : 06;
    if (right == "GA" || right == "FA")
        bits |= all;
    else if (right == "GR" || right == "FR")
        bits |= 04;
    else if (right == "GW" || right == "FW")
        bits |= 02;
    else if (right == "GX" || right == "FX")
        bits |= 01;
    else
        return false;
    return true;
}

// One "(A;flags;rights;;;sid)" entry; `text` holds what stands between the parentheses.
bool parseEntry(const std::string& text, bool folder, Dacl& dacl)
{
    std::string fields[6];
    size_t field = 0;
    for (char c : text) {
        if (c == ';') {
            if (++field == 6)
                return false;
        } else {
            fields[field] += c;
        }
    }
    if (field != 5 || fields[0] != "A" || fields[2].size() % 2 != 0 || fields[2].empty())
        return false;
    mode_t rights = 0;
    for (size_t i = 0; i < fields[2].size(); i += 2)
        if (!rightBits(fields[2].substr(i, 2), folder, rights))
            return false;
    if (fields[5] == "OW")
        dacl.bits |= rights << 6;
    else if (fields[5] == "WD")
        dacl.bits |= (rights << 6) | (rights << 3) | rights;
    else
        return false;
    dacl.hasEntries = true;
    return true;
}

bool parseDacl(const std::string& sddl, bool folder, Dacl& dacl)
{
    if (sddl.compare(0, 2, "D:") != 0)
        return false;
    size_t pos = 2;
    while (pos < sddl.size() && sddl[pos] != '(') {
        if (sddl.compare(pos, 1, "P") == 0) {
            dacl.protectedFlag = true;
            pos += 1;
        } else if (sddl.compare(pos, 2, "AI") == 0 || sddl.compare(pos, 2, "AR") == 0) {
            pos += 2;
        } else {
            return false;
        }
    }
    while (pos < sddl.size()) {
        const size_t close = sddl.find(')', pos);
        if (sddl[pos] != '(' || close == std::string::npos)
            return false;
        if (!parseEntry(sddl.substr(pos + 1, close - pos - 1), folder, dacl))
            return false;
        pos = close + 1;
    }
    return true;
}

// The process's file-creation mask, read without changing it (umask() would, for every thread).
mode_t currentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        unsigned mask = 0;
        if (std::sscanf(line.c_str(), "Umask: %o", &mask) == 1)
            return static_cast<mode_t>(mask);
    }
    return 022;
}

} // namespace

DWORD SetFileDaclFromSddl(const std::string& path, const std::string& sddl,
                          DWORD securityInformation)
{
    const bool askProtected = securityInformation & PROTECTED_DACL_SECURITY_INFORMATION;
    const bool askUnprotected = securityInformation & UNPROTECTED_DACL_SECURITY_INFORMATION;
    if (!(securityInformation & DACL_SECURITY_INFORMATION) || (askProtected && askUnprotected)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return ERROR_INVALID_PARAMETER;
    }

    const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return SetLastErrorFromErrno();
    struct stat st {};
    DWORD result = ERROR_SUCCESS;
    Dacl dacl;
    if (::fstat(fd, &st) != 0) {
        result = SetLastErrorFromErrno();
    } else if (S_ISLNK(st.st_mode)) {
        result = ERROR_CANT_RESOLVE_FILENAME;
    } else if (!parseDacl(sddl, S_ISDIR(st.st_mode), dacl)) {
        result = ERROR_INVALID_SECURITY_DESCR;
    } else {
        const bool isProtected = askProtected || (!askUnprotected && dacl.protectedFlag);
        mode_t mode = dacl.bits;
        if (!isProtected)
            mode |= (S_ISDIR(st.st_mode) ? 0777 : 0666) & ~currentUmask();
        // The descriptor is a path handle: change the mode through its /proc link, so that the
        // object checked above is the one changed.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (::chmod(self.c_str(), mode) != 0)
            result = ErrnoToWinError(errno);
    }
    ::close(fd);
    SetLastError(result);
    return result;
}

} // namespace oslayer
