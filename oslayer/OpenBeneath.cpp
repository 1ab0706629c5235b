#include "oslayer/OpenBeneath.h"

#include "oslayer/CaseFold.h"
#include "oslayer/Files.h"

#include <QString>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <vector>

namespace oslayer {

namespace {

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() { reset(); }
    void reset(int f = -1)
    {
        if (fd >= 0)
            ::close(fd);
        fd = f;
    }
    int release()
    {
        const int f = fd;
        fd = -1;
        return f;
    }
};

std::u16string folded(const std::string& name)
{
    const QString text = QString::fromStdString(name);
    return FoldCase(std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), text.size()));
}

bool isAscii(const std::string& text)
{
    for (unsigned char c : text) {
        if (c >= 0x80)
            return false;
    }
    return true;
}

// The entry of `folder` named `name`: as written when it exists, else the first (in byte order)
// whose folded name matches, else `name` itself.
std::string entryName(int folder, const std::string& name)
{
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return name;
    const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        return name;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return name;
    }
    const bool asciiName = isAscii(name);
    const std::u16string wanted = asciiName ? std::u16string() : folded(name);
    std::string best;
    while (const dirent* entry = ::readdir(dir)) {
        const char* candidate = entry->d_name;
        if (std::strcmp(candidate, ".") == 0 || std::strcmp(candidate, "..") == 0)
            continue;
        // ASCII names (nearly all) compare without building folded copies of every entry; an
        // ASCII name can only fold to equal an ASCII entry of the same length.
        const bool match = asciiName ? isAscii(candidate) && ::strcasecmp(candidate, name.c_str()) == 0
                                     : folded(candidate) == wanted;
        if (match && (best.empty() || candidate < best))
            best = candidate;
    }
    ::closedir(dir);
    return best.empty() ? name : best;
}

std::vector<std::string> split(const std::string& relative)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : relative) {
        if (c == '/') {
            if (!part.empty() && part != ".")
                parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty() && part != ".")
        parts.push_back(part);
    return parts;
}

BeneathResult walk(const std::string& root, const std::string& relative, bool open, bool asProbed)
{
    BeneathResult result;
    std::vector<std::string> parts = split(relative);
    std::string path = root;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    Fd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parts.empty() || folder.fd < 0) {
        result.kind = folder.fd < 0 && errno == ENOENT ? BeneathResult::FolderMissing : BeneathResult::Failed;
        result.error = parts.empty() ? EISDIR : errno;
        result.folder = path;
        return result;
    }
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string name = entryName(folder.fd, parts[i]);
        path += "/" + name;
        const int next = ::openat(folder.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const int err = errno;
            result.folder = path;
            if (err == ENOENT) {
                result.kind = BeneathResult::FolderMissing;
            } else if (err == ELOOP || err == ENOTDIR) {
                result.kind = BeneathResult::Refused;
            } else {
                result.kind = BeneathResult::Failed;
                result.error = err;
            }
            return result;
        }
        folder.reset(next);
    }
    result.folder = path;
    const std::string name = asProbed ? parts.back() : entryName(folder.fd, parts.back());
    result.path = path + "/" + name;

    struct stat st {};
    if (::fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            result.kind = BeneathResult::Failed;
            result.error = errno;
            return result;
        }
        result.kind = BeneathResult::Missing;
    } else if (!S_ISREG(st.st_mode)) {
        result.kind = BeneathResult::Refused;
        return result;
    } else {
        result.kind = BeneathResult::Regular;
        result.size = st.st_size;
    }
    if (!open)
        return result;

    if (ConsumeInjectedFileInUse(result.path)) {
        result.kind = BeneathResult::Failed;
        result.error = ETXTBSY;
        return result;
    }
    // O_NONBLOCK: a FIFO put at the name must not make the open wait; it is refused below.
    Fd file(::openat(folder.fd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644));
    if (file.fd < 0) {
        result.error = errno;
        result.kind = result.error == ELOOP ? BeneathResult::Refused : BeneathResult::Failed;
        return result;
    }
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result.kind = BeneathResult::Refused;
        return result;
    }
    ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
    result.kind = BeneathResult::Regular;
    result.size = st.st_size;
    result.fd = file.release();
    return result;
}

} // namespace

BeneathResult ProbeFileBeneath(const std::string& root, const std::string& relative)
{
    return walk(root, relative, false, false);
}

BeneathResult OpenRegularFileBeneath(const std::string& root, const std::string& relative, bool asProbed)
{
    return walk(root, relative, true, asProbed);
}

} // namespace oslayer
