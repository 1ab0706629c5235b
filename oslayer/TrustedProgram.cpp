#include "oslayer/TrustedProgram.h"

#include "oslayer/NativePath.h"

#include <sys/stat.h>

namespace oslayer {

bool IsRootOnlyProgram(const std::string& path, std::string& why)
{
    if (path.empty() || path.front() != '/') {
        why = "not an absolute path";
        return false;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return false;
    }
    if (st.st_uid != 0 || (st.st_mode & 022) != 0) {
        why = "the file is not root's alone to change";
        return false;
    }
    // The program's own folder is where its libraries and plug-ins are looked for: sticky is not
    // enough there.
    std::string folder = FolderOf(path);
    bool own = true;
    for (;;) {
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0
            || ((st.st_mode & 022) != 0 && (own || !(st.st_mode & S_ISVTX)))) {
            why = "the folder " + folder + " is not root's alone to change";
            return false;
        }
        if (folder == "/")
            return true;
        own = false;
        folder = FolderOf(folder);
    }
}

} // namespace oslayer
