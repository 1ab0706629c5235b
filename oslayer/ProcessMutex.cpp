#include "oslayer/ProcessMutex.h"

#include "oslayer/AccountFolder.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/RetryingCalls.h"
#include "oslayer/UniqueFd.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oslayer {

namespace {

bool isPrivateFolder(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 022) == 0;
}

// Empty when no folder that only this user can write is at hand.
std::string runtimeFolder()
{
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && xdg[0] == '/' && isPrivateFolder(xdg))
        return xdg;
    const std::string name = kRuntimeFolderPrefix + std::to_string(geteuid());
    const std::string fallback = std::string(kRuntimeParent) + "/" + name;
    if (mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    // One that another account made at the name is never used: root takes its own back at once,
    // any other account's is given back when root next prepares the machine root.
    if (!isPrivateFolder(fallback) && geteuid() == 0) {
        const UniqueFd parent(::open(kRuntimeParent, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (parent.isValid())
            TakeBackAccountFolder(parent.get(), name, 0, 0);
    }
    return isPrivateFolder(fallback) ? fallback : std::string();
}

int openLockFile(const std::string& path)
{
    return OpenRetrying(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
}

// Whether `fd` still is the file at `path` (not removed by a holder that released it since).
bool stillNamed(int fd, const std::string& path)
{
    struct stat open {};
    struct stat named {};
    return fstat(fd, &open) == 0 && stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

} // namespace

ProcessMutex::~ProcessMutex()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ProcessMutex::Create(const char* name)
{
    const std::string folder = runtimeFolder();
    if (folder.empty() || !name || !*name || std::string(name).find('/') != std::string::npos) {
        SetLastError(folder.empty() ? ERROR_ACCESS_DENIED : ERROR_INVALID_NAME);
        return false;
    }
    m_path = folder + "/" + name + ".lock";
    m_fd = openLockFile(m_path);
    if (m_fd < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

DWORD ProcessMutex::Wait()
{
    while (m_fd >= 0) {
        if (LockWholeFileWaiting(m_fd, F_WRLCK) != 0)
            break;
        if (stillNamed(m_fd, m_path)) {
            m_held = true;
            return WAIT_OBJECT_0;
        }
        ::close(m_fd);
        m_fd = openLockFile(m_path);
    }
    SetLastErrorFromErrno();
    return WAIT_FAILED;
}

bool ProcessMutex::Release()
{
    if (!m_held) {
        SetLastError(ERROR_NOT_OWNER);
        return false;
    }
    m_held = false;
    return LockWholeFileWaiting(m_fd, F_UNLCK) == 0;
}

void ProcessMutex::RemoveName()
{
    if (m_held)
        ::unlink(m_path.c_str());
}

} // namespace oslayer
