#include "support/callstack/CabinetExtractor.h"

#include "oslayer/ConfinedPath.h"
#include "oslayer/FileTime.h"
#include "oslayer/UniqueFd.h"
#include "oslayer/Utf.h"

#include <mspack.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace Yarro {
namespace Callstack {

// The library is handed `base`, and its callbacks find the rest from it.
struct CabinetExtractor::FileSystem {
    mspack_system base {};
    int lentFd = -1;
};

namespace {

// The attributes a file keeps: read-only, hidden, system and archive.
constexpr int kKeptAttributes = 0x27;

// The library's file functions over plain descriptors. The file being written is opened by the
// copy-file step itself (below the destination folder, no link followed) and only lent to the
// library, which never opens an output path of its own.
using CabinetSystem = CabinetExtractor::FileSystem;

struct CabinetFile {
    int fd;
    bool owned;
};

mspack_file* CabinetOpen(mspack_system* self, const char* filename, int mode)
{
    auto* system = reinterpret_cast<CabinetSystem*>(self);
    int fd = -1;
    bool owned = true;
    if (mode == MSPACK_SYS_OPEN_READ) {
        fd = ::open(filename, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    } else if (mode == MSPACK_SYS_OPEN_WRITE && system->lentFd >= 0) {
        fd = system->lentFd;
        owned = false;
    }
    if (fd < 0)
        return nullptr;
    // Owned by the library until it calls CabinetClose.
    auto* file = new (std::nothrow) CabinetFile {fd, owned};
    if (!file && owned)
        ::close(fd);
    return reinterpret_cast<mspack_file*>(file);
}

void CabinetClose(mspack_file* handle)
{
    auto* file = reinterpret_cast<CabinetFile*>(handle);
    if (!file)
        return;
    if (file->owned)
        ::close(file->fd);
    delete file;
}

int CabinetRead(mspack_file* handle, void* buffer, int bytes)
{
    auto* file = reinterpret_cast<CabinetFile*>(handle);
    ssize_t got;
    do
        got = ::read(file->fd, buffer, static_cast<size_t>(bytes));
    while (got < 0 && errno == EINTR);
    return static_cast<int>(got);
}

int CabinetWrite(mspack_file* handle, void* buffer, int bytes)
{
    auto* file = reinterpret_cast<CabinetFile*>(handle);
    const char* at = static_cast<const char*>(buffer);
    int left = bytes;
    while (left > 0) {
        const ssize_t put = ::write(file->fd, at, static_cast<size_t>(left));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return -1;
        at += put;
        left -= static_cast<int>(put);
    }
    return bytes;
}

int CabinetSeek(mspack_file* handle, off_t offset, int mode)
{
    auto* file = reinterpret_cast<CabinetFile*>(handle);
    const int whence = mode == MSPACK_SYS_SEEK_START ? SEEK_SET : mode == MSPACK_SYS_SEEK_CUR ? SEEK_CUR : SEEK_END;
    return ::lseek(file->fd, offset, whence) < 0 ? -1 : 0;
}

off_t CabinetTell(mspack_file* handle)
{
    return ::lseek(reinterpret_cast<CabinetFile*>(handle)->fd, 0, SEEK_CUR);
}

void CabinetMessage(mspack_file*, const char*, ...) {}

void* CabinetAlloc(mspack_system*, size_t bytes)
{
    return std::malloc(bytes);
}

void CabinetFree(void* pointer)
{
    std::free(pointer);
}

void CabinetCopy(void* source, void* destination, size_t bytes)
{
    std::memmove(destination, source, bytes);
}


// The cabinet's date and time, local time, as a file time.
oslayer::FILETIME fileTimeOf(const mscabd_file& file)
{
    std::tm local {};
    local.tm_year = file.date_y - 1900;
    local.tm_mon = file.date_m - 1;
    local.tm_mday = file.date_d;
    local.tm_hour = file.time_h;
    local.tm_min = file.time_m;
    local.tm_sec = file.time_s;
    local.tm_isdst = -1;
    return oslayer::FileTimeFromUnix(static_cast<std::int64_t>(std::mktime(&local)), 0);
}

// The close-file step: the cabinet's times and attributes on the written file, then its close.
void closeFile(oslayer::UniqueFd& out, const mscabd_file& file)
{
    const oslayer::FILETIME when = fileTimeOf(file);
    oslayer::SetFileTime(out.get(), &when, nullptr, &when);
    struct stat info {};
    if ((file.attribs & kKeptAttributes & MSCAB_ATTRIB_RDONLY) && ::fstat(out.get(), &info) == 0)
        ::fchmod(out.get(), info.st_mode & 07555);
    out.reset();
}

} // namespace

CabinetExtractor::CabinetExtractor()
    : mFiles(std::make_unique<FileSystem>())
{
    mFiles->base = mspack_system {CabinetOpen, CabinetClose, CabinetRead, CabinetWrite, CabinetSeek, CabinetTell,
                                  CabinetMessage, CabinetAlloc, CabinetFree, CabinetCopy, nullptr};
}

CabinetExtractor::~CabinetExtractor()
{
    Release();
}

bool CabinetExtractor::Load()
{
    if (mContext)
        return true;
    int selftest = MSPACK_ERR_OK;
    MSPACK_SYS_SELFTEST(selftest);
    if (selftest != MSPACK_ERR_OK)
        return false;
    mContext = mspack_create_cab_decompressor(&mFiles->base);
    return mContext != nullptr;
}

void CabinetExtractor::Release()
{
    if (mContext)
        mspack_destroy_cab_decompressor(mContext);
    mContext = nullptr;
}

bool CabinetExtractor::Extract(const char16_t* cabinetPath, const char16_t* destinationFolder)
{
    // 1.
    if (!mContext || !cabinetPath || !*cabinetPath || !destinationFolder)
        return false;
    const std::u16string cabinet = cabinetPath;
    std::u16string folder = destinationFolder;
    if (cabinet.size() > kMaxPath)
        return false;
    if (folder.empty() || folder.back() != u'/') {
        if (folder.size() > kMaxPath - 1)
            return false;
        folder += u'/';
    }
    std::string native = oslayer::Utf16ToUtf8(folder);
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    const oslayer::UniqueFd destination(::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!destination.isValid())
        return false;

    // 2.-3.
    // The library keeps the name, not a copy: it opens the cabinet again for every file.
    const std::string cabinetName = oslayer::Utf16ToUtf8(cabinet);
    mscabd_cabinet* opened = mContext->open(mContext, cabinetName.c_str());
    if (!opened)
        return false;
    bool ok = true;
    for (mscabd_file* file = opened->files; file && ok; file = file->next) {
        if (mCancel) {
            ok = false;
            break;
        }
        // Copy-file: the target is the folder plus the file's path inside the cabinet.
        std::u16string name = oslayer::Utf8ToUtf16(file->filename);
        for (char16_t& unit : name)
            if (unit == u'\\')
                unit = u'/';
        const size_t slash = name.rfind(u'/');
        const size_t folderPart = slash == std::u16string::npos ? 0 : slash + 1;
        if (folder.size() + folderPart > kMaxPath - 1)
            continue;
        if (folder.size() + name.size() > kMaxPath)
            name.resize(kMaxPath - folder.size());
        oslayer::UniqueFd out;
        const oslayer::DWORD created =
            oslayer::CreateBelowFolderNoFollow(destination.get(), oslayer::Utf16ToUtf8(name), false, out);
        if (created == oslayer::ERROR_BAD_PATHNAME || created == oslayer::ERROR_CANT_RESOLVE_FILENAME)
            continue; // a name that leaves the folder, or a link on its way, is skipped
        if (created != oslayer::ERROR_SUCCESS) {
            ok = false;
            break;
        }
        mFiles->lentFd = out.get();
        ok = mContext->extract(mContext, file, "") == MSPACK_ERR_OK;
        mFiles->lentFd = -1;
        // Close-file.
        if (ok)
            closeFile(out, *file);
    }
    mContext->close(mContext, opened);
    return ok;
}

} // namespace Callstack
} // namespace Yarro
