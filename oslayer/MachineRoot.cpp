#include "oslayer/MachineRoot.h"

#include "oslayer/AccountFolder.h"
#include "oslayer/AtomicFile.h"
#include "oslayer/ElevationResult.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/KnownFolders.h"
#include "oslayer/NativePath.h"
#include "oslayer/RootOnlyPath.h"
#include "oslayer/RootVariable.h"
#include "oslayer/UserProcess.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <mutex>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace oslayer {

namespace {

std::string withoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

struct SharedFolder {
    const char* sub;
    mode_t mode;
};

// Sticky where every account makes entries of its own (hives, kept texts, named objects,
// profiles, machine-wide data), root's alone to write elsewhere. Parents come before children.
constexpr SharedFolder kSharedFolders[] = {
    {"registry", 01777}, {"security", 01777}, {"objects", 01777}, {"objects/Global", 01777},
    {"objects/Local", 01777}, {"scm", 0755}, {"pipes", 0755}, {"system", 0755}, {"trust", 0755},
    {"C", 0755}, {"C/Users", 01777}, {"C/ProgramData", 0755}, {"C/Program Files", 0755},
    {"C/Program Files (x86)", 0755}, {"C/Windows", 0755}, {"C/Windows/System32", 0755},
};

// A folder an elevated process may rely on: root's, and nobody else can rename what it holds.
bool rootsAlone(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == 0 && ((st.st_mode & 022) == 0 || (st.st_mode & S_ISVTX));
}

// `folder` and every folder above it are root's, each either closed to other accounts or sticky:
// no other account can rename or replace any of them, and a name root makes in the last one stays
// root's.
bool rootsAloneUpward(std::string folder)
{
    for (;;) {
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || !rootsAlone(st))
            return false;
        if (folder == "/")
            return true;
        folder = FolderOf(folder);
    }
}

DWORD refuse(DWORD error)
{
    SetLastError(error);
    return error;
}

// The root that the file beside the running program names, when root alone could have written
// it there; read once, as the program's folder does not change under a run.
const std::string& configuredMachineRoot()
{
    static std::string configured;
    static std::once_flag read;
    std::call_once(read, [] {
        char image[PATH_MAX];
        const ssize_t length = ::readlink("/proc/self/exe", image, sizeof image - 1);
        if (length <= 0)
            return;
        image[length] = '\0';
        const std::string file = FolderOf(image) + "/" + kMachineRootFileName;
        std::string content;
        if (!IsRootOnlyFile(file) || ReadWholeFile(file, content) != ERROR_SUCCESS)
            return;
        const size_t end = content.find('\n');
        const std::string named = withoutTrailingSlash(content.substr(0, end));
        if (!named.empty() && named.front() == '/')
            configured = named;
    });
    return configured;
}

bool ownsRoot(uid_t uid)
{
    struct stat st {};
    return ::stat(MachineRoot().c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
}

// Every program of the layer that an elevated start may run touches the machine root, so its
// report of its result to the caller that elevated it is armed here, at start-up.
[[maybe_unused]] const bool kElevationResultArmed = ArmElevationResultReport();
// So is the record of its own end, for the caller that waits for it when its starter is gone.
[[maybe_unused]] const bool kOwnExitRecordArmed = ArmOwnExitRecord();

} // namespace

std::string MachineRoot()
{
    if (const char* root = RootChosenVariable("VELMAR_MACHINE_ROOT"); root && *root)
        return withoutTrailingSlash(root);
    if (::geteuid() == 0) {
        const std::string& configured = configuredMachineRoot();
        if (!configured.empty())
            return configured;
    }
    return kDefaultMachineRoot;
}

DWORD CheckMachineRoot()
{
    if (::geteuid() != 0)
        return ERROR_SUCCESS;
    const std::string root = MachineRoot();
    if (root.empty() || root.front() != '/' || root == "/")
        return refuse(ERROR_ACCESS_DENIED);
    // Judged as named, every folder without following a link: a link's target says nothing of who
    // may re-point the link. The deepest folder that exists stands for the rest, which root would
    // make itself; in a sticky folder of root's (as /tmp is) no other account can take that name
    // from root once root has made it, and one that took it first owns it and is refused then.
    std::string existing = root;
    struct stat st {};
    while (::lstat(existing.c_str(), &st) != 0) {
        if (errno != ENOENT || existing == "/")
            return refuse(ERROR_ACCESS_DENIED);
        existing = FolderOf(existing);
    }
    const bool accepted = IsRootOnlyFolder(existing) || (existing != root && rootsAloneUpward(existing));
    return accepted ? ERROR_SUCCESS : refuse(ERROR_ACCESS_DENIED);
}

DWORD PrepareMachineRoot()
{
    const bool elevated = ::geteuid() == 0;
    if (const DWORD error = CheckMachineRoot(); error != ERROR_SUCCESS)
        return error;
    const std::string root = MachineRoot();
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) {
        if (!CreateDirectories(root, 0755))
            return refuse(ERROR_ACCESS_DENIED);
        // Made now; another account may have made a part of it meanwhile.
        if (const DWORD error = CheckMachineRoot(); error != ERROR_SUCCESS)
            return error;
    }
    const bool privateRoot = !elevated && ownsRoot(::geteuid());
    const uid_t owner = privateRoot ? ::geteuid() : 0;
    for (const SharedFolder& folder : kSharedFolders) {
        const std::string path = root + "/" + folder.sub;
        if ((elevated || privateRoot) && ::mkdir(path.c_str(), folder.mode) == 0)
            ::chmod(path.c_str(), folder.mode); // the creation mask does not apply
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != owner)
            return refuse(ERROR_ACCESS_DENIED);
    }
    // Root's own named objects' folder, made with the machine root so that no account takes the
    // name first.
    if (elevated && ::mkdir((root + "/objects/Local/0").c_str(), 0700) == 0)
        ::chmod((root + "/objects/Local/0").c_str(), 0700);
    // A profile or runtime folder that another account made at an account's name first goes back
    // to that account; the machine's own folders below C/Users are root's.
    if (elevated) {
        TakeBackAccountFolders(root + "/C/Users");
        TakeBackMachineFoldersBelowUsers(root + "/C/Users");
    }
    return ERROR_SUCCESS;
}

std::string SharedMachineFolder(const std::string& sub)
{
    const std::string path = MachineRootPath(sub);
    const uid_t self = ::geteuid();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (self != 0 && ::stat(MachineRoot().c_str(), &st) != 0)
            CreateDirectories(MachineRoot(), 0755); // a root of its own, which no root process takes
        if (PrepareMachineRoot() != ERROR_SUCCESS || ::lstat(path.c_str(), &st) != 0)
            return {};
    }
    if (self == 0 && CheckMachineRoot() != ERROR_SUCCESS)
        return {};
    if (!S_ISDIR(st.st_mode) || (st.st_uid != 0 && !(st.st_uid == self && ownsRoot(self)))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    return path;
}

bool TrustedMachineFileOwner(uid_t owner)
{
    return owner == 0 || (owner == ::geteuid() && ownsRoot(owner));
}

namespace {

bool administratorOnly(const struct stat& st)
{
    return S_ISREG(st.st_mode) && TrustedMachineFileOwner(st.st_uid) && (st.st_mode & 022) == 0;
}

} // namespace

bool IsAdministratorOnlyFile(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && administratorOnly(st);
}

bool IsAdministratorOnlyOpenFile(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && administratorOnly(st);
}

std::string MachineRootPath(const std::string& sub)
{
    if (sub.empty())
        return MachineRoot();
    return MachineRoot() + (sub.front() == '/' ? "" : "/") + sub;
}

std::string DriveFolder(char letter)
{
    return MachineRoot() + "/" + static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
}

std::string MapWindowsPath(const std::string& path)
{
    std::string out = path;
    for (char& c : out)
        if (c == '\\')
            c = '/';
    const bool hasDrive = out.size() >= 2 && std::isalpha(static_cast<unsigned char>(out[0])) &&
                          out[1] == ':' && (out.size() == 2 || out[2] == '/');
    if (!hasDrive)
        return out;
    std::string rest = out.size() > 3 ? out.substr(3) : std::string();
    return DriveFolder(out[0]) + (rest.empty() ? "" : "/" + rest);
}

bool CreateDirectories(const std::string& path, unsigned mode)
{
    if (path.empty())
        return false;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const std::string parent = FolderOf(path);
    if (parent != path && !CreateDirectories(parent, mode))
        return false;
    if (mkdir(path.c_str(), mode) == 0)
        return true;
    return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace oslayer
