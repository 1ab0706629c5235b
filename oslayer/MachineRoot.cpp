#include "oslayer/MachineRoot.h"

#include "oslayer/NativePath.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oslayer {

namespace {

std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    if (const passwd* pw = getpwuid(geteuid()))
        return pw->pw_dir;
    return "/tmp";
}

std::string withoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

std::string MachineRoot()
{
    if (const char* root = std::getenv("VELMAR_MACHINE_ROOT"); root && *root)
        return withoutTrailingSlash(root);
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return withoutTrailingSlash(std::string(xdg) + "/velmar-machine");
    return homeFolder() + "/.local/share/velmar-machine";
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
