#include "oslayer/RootOnlyPath.h"

#include <sys/stat.h>

namespace oslayer {

namespace {

void tell(std::string* why, const std::string& text)
{
    if (why)
        *why = text;
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

} // namespace

bool IsRootOnlyFolder(const std::string& folder, std::string* why)
{
    if (folder.empty() || folder[0] != '/') {
        tell(why, "not an absolute path");
        return false;
    }
    if (folder.find("/./") != std::string::npos || folder.find("/../") != std::string::npos ||
        folder.size() >= 2 && (folder.compare(folder.size() - 2, 2, "/.") == 0 ||
                               (folder.size() >= 3 && folder.compare(folder.size() - 3, 3, "/..") == 0))) {
        tell(why, "a path with \".\" or \"..\" in it");
        return false;
    }
    std::string at = folder;
    while (at.size() > 1 && at.back() == '/')
        at.pop_back();
    bool own = true;
    for (;;) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 ||
            ((st.st_mode & 022) != 0 && (own || !(st.st_mode & S_ISVTX)))) {
            tell(why, "the folder " + at + " is not root's alone to change");
            return false;
        }
        if (at == "/")
            return true;
        own = false;
        at = folderOf(at);
    }
}

bool IsRootOnlyFile(const std::string& path, std::string* why)
{
    if (path.empty() || path[0] != '/') {
        tell(why, "not an absolute path");
        return false;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        tell(why, "not a regular file");
        return false;
    }
    if (st.st_uid != 0 || (st.st_mode & 022) != 0) {
        tell(why, "the file is not root's alone to change");
        return false;
    }
    return IsRootOnlyFolder(folderOf(path), why);
}

} // namespace oslayer
