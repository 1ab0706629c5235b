#include "oslayer/OpenBeneath.h"

#include "oslayer/CaseFold.h"
#include "oslayer/ConfinedPath.h"
#include "oslayer/Files.h"

#include <QString>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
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

std::string asciiLower(const char* text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// A folder's entries by the key a case-blind lookup compares, each with the first name (in byte
// order) that has it: ASCII names by their lower case (they only ever match ASCII names), every
// name by its folding.
struct Listing {
    timespec modified {};
    timespec changed {};
    std::unordered_map<std::string, std::string> ascii;
    std::map<std::u16string, std::string> folded;
};

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
bool earlier(const timespec& a, const timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

void keepFirst(std::string& best, const char* candidate)
{
    if (best.empty() || candidate < best)
        best = candidate;
}

std::shared_ptr<Listing> readListing(int folder)
{
    const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        return nullptr;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return nullptr;
    }
    auto listing = std::make_shared<Listing>();
    while (const dirent* entry = ::readdir(dir)) {
        const char* candidate = entry->d_name;
        if (std::strcmp(candidate, ".") == 0 || std::strcmp(candidate, "..") == 0)
            continue;
        if (isAscii(candidate)) {
            const std::string lower = asciiLower(candidate);
            keepFirst(listing->ascii[lower], candidate);
            keepFirst(listing->folded[std::u16string(lower.begin(), lower.end())], candidate);
        } else {
            keepFirst(listing->folded[folded(candidate)], candidate);
        }
    }
    ::closedir(dir);
    return listing;
}

// Folders already read, by device and inode. A listing is used again only while its folder's
// modification and change times are those it was read at, and it is kept only when those times
// lay before the coarse clock's reading taken before the folder was read: any change after that
// stamps the folder with a later time, however coarse its clock. Unpacking makes many files in
// few folders; reading a folder for each of them grew with the square of the folder's size.
class ListingCache {
public:
    std::shared_ptr<const Listing> find(const struct stat& folder)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        const auto found = mListings.find({folder.st_dev, folder.st_ino});
        if (found == mListings.end() || !sameTime(found->second->modified, folder.st_mtim)
            || !sameTime(found->second->changed, folder.st_ctim))
            return nullptr;
        return found->second;
    }

    void keep(const struct stat& folder, std::shared_ptr<const Listing> listing)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        const std::size_t entries = listing->folded.size();
        if (mListings.size() >= kMaxFolders || mEntries + entries > kMaxEntries) {
            mListings.clear();
            mEntries = 0;
        }
        auto& kept = mListings[{folder.st_dev, folder.st_ino}];
        if (kept)
            mEntries -= kept->folded.size();
        kept = std::move(listing);
        mEntries += entries;
    }

private:
    // A package's folders are visited in turn, one file each: a cache smaller than the folders
    // of one package would be emptied before any folder came round again. The names kept are
    // bounded too.
    static constexpr std::size_t kMaxFolders = 4096;
    static constexpr std::size_t kMaxEntries = 262144;
    std::mutex mMutex;
    std::map<std::pair<dev_t, ino_t>, std::shared_ptr<const Listing>> mListings;
    std::size_t mEntries = 0;
};

ListingCache& listingCache()
{
    static ListingCache cache;
    return cache;
}

// The entry of `folder` named `name`: as written when it exists, else the first (in byte order)
// whose folded name matches, else `name` itself.
std::string entryName(int folder, const std::string& name)
{
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return name;
    timespec before {};
    struct stat at {};
    if (::clock_gettime(CLOCK_REALTIME_COARSE, &before) != 0 || ::fstat(folder, &at) != 0)
        return name;
    std::shared_ptr<const Listing> listing = listingCache().find(at);
    if (!listing) {
        auto read = readListing(folder);
        if (!read)
            return name;
        struct stat after {};
        read->modified = at.st_mtim;
        read->changed = at.st_ctim;
        if (earlier(at.st_mtim, before) && earlier(at.st_ctim, before) && ::fstat(folder, &after) == 0
            && sameTime(after.st_mtim, at.st_mtim) && sameTime(after.st_ctim, at.st_ctim))
            listingCache().keep(at, read);
        listing = std::move(read);
    }
    // ASCII names (nearly all) are looked up without folding; an ASCII name can only fold to
    // equal an ASCII entry of the same length.
    if (isAscii(name)) {
        const auto found = listing->ascii.find(asciiLower(name.c_str()));
        return found == listing->ascii.end() ? name : found->second;
    }
    const auto found = listing->folded.find(folded(name));
    return found == listing->folded.end() ? name : found->second;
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
    Fd file(::openat(folder.fd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                     static_cast<mode_t>(NewFileMode(name))));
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
