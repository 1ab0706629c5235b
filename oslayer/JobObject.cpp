#include "oslayer/JobObject.h"

#include "oslayer/ConfinedPath.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/JobGroupReaper.h"
#include "oslayer/Utf.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace oslayer {

namespace {

// A field of /proc/self/mountinfo, whose blanks and backslashes are written as octal escapes.
std::string unescapeMountField(const std::string& field)
{
    std::string text;
    for (size_t i = 0; i < field.size(); ++i) {
        const std::string digits = field.substr(i + 1, 3);
        if (field[i] == '\\' && digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
            text += static_cast<char>(std::stoi(digits, nullptr, 8));
            i += 3;
            continue;
        }
        text += field[i];
    }
    return text;
}

// The mount point and the mount's root of the first cgroup v2 tree.
bool findCgroup2Mount(std::string& mountPoint, std::string& root)
{
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        const size_t separator = line.find(" - ");
        if (separator == std::string::npos)
            continue;
        std::istringstream tail(line.substr(separator + 3));
        std::string type;
        tail >> type;
        if (type != "cgroup2")
            continue;
        std::istringstream head(line.substr(0, separator));
        std::string id, parent, device;
        head >> id >> parent >> device >> root >> mountPoint;
        root = unescapeMountField(root);
        mountPoint = unescapeMountField(mountPoint);
        return !mountPoint.empty() && mountPoint[0] == '/';
    }
    return false;
}

// The process's group in the v2 hierarchy ("0::<path>").
std::string ownGroup()
{
    std::ifstream groups("/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);)
        if (line.compare(0, 3, "0::") == 0)
            return line.substr(3);
    return {};
}

bool validJobName(const std::string& name)
{
    return !name.empty() && name.size() <= 255 && name.find('/') == std::string::npos
           && name.find('\0') == std::string::npos && name != "." && name != "..";
}

// Makes (or finds) the folder `name` in `parent` and opens it; it must be the caller's own.
DWORD openOwnFolder(int parent, const std::string& name, UniqueFd& folder)
{
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST)
        return ErrnoToWinError(errno);
    folder = UniqueFd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.isValid())
        return ErrnoToWinError(errno);
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0 || info.st_uid != ::geteuid())
        return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

} // namespace

std::string OwnCgroupFolder()
{
    std::string mountPoint, root;
    std::string own = ownGroup();
    if (own.empty() || own[0] != '/' || !findCgroup2Mount(mountPoint, root))
        return {};
    // A mount of a part of the tree shows the groups below its root.
    if (root != "/") {
        if (own.compare(0, root.size(), root) != 0 || (own.size() > root.size() && own[root.size()] != '/'))
            return {};
        own = own.substr(root.size());
    }
    while (mountPoint.size() > 1 && mountPoint.back() == '/')
        mountPoint.pop_back();
    if (own.empty() || own == "/")
        return mountPoint;
    return mountPoint == "/" ? own : mountPoint + own;
}

JobHandle CreateJobObjectW(const std::u16string& name)
{
    JobHandle job;
    const std::string text = Utf16ToUtf8(name);
    if (!validJobName(text)) {
        SetLastError(ERROR_INVALID_NAME);
        return job;
    }
    const std::string folder = OwnCgroupFolder();
    if (folder.empty()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return job;
    }
    // The process's own group, reached from "/" without following a link.
    UniqueFd own, above;
    std::vector<std::string> missing;
    const DWORD walked = OpenDeepestFolderNoFollow(folder, own, above, missing);
    if (walked != ERROR_SUCCESS || !missing.empty()) {
        SetLastError(walked != ERROR_SUCCESS ? walked : ERROR_PATH_NOT_FOUND);
        return job;
    }
    auto made = std::make_shared<JobGroup>();
    DWORD error = openOwnFolder(own.get(), kJobSubtree, made->subtree);
    if (error == ERROR_SUCCESS) {
        // Groups that an earlier run left empty go before the first job of this one is made.
        static std::once_flag swept;
        std::call_once(swept, [&] { JobGroupReaper::sweep(made->subtree.get()); });
        error = openOwnFolder(made->subtree.get(), text, made->group);
    }
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return job;
    }
    made->name = text;
    job.name = text;
    job.job = std::move(made);
    return job;
}

JobGroup::~JobGroup()
{
    // The kernel keeps a group that has members; the reaper removes it after them.
    if (subtree.isValid() && group.isValid())
        ::unlinkat(subtree.get(), name.c_str(), AT_REMOVEDIR);
}

bool AssignProcessToJobObject(const JobHandle& job, const ProcessHandle& process)
{
    if (!job.isValid() || !process.isValid()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    const UniqueFd members(::openat(job.job->group.get(), "cgroup.procs", O_WRONLY | O_CLOEXEC));
    const std::string pid = std::to_string(process.processId()) + "\n";
    if (!members.isValid() || ::write(members.get(), pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
        SetLastErrorFromErrno();
        return false;
    }
    JobGroupReaper::instance().watch(job.job->subtree.get(), job.name);
    return true;
}

} // namespace oslayer
