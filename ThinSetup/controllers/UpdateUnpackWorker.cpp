#include "ThinSetup/controllers/UpdateUnpackWorker.h"

#include "ThinSetup/util/OrderedJobs.h"
#include "ThinSetup/zip/FileWriterCallback.h"
#include "ThinSetup/zip/zipReader.h"
#include "services/crypto/Sha256Stream.h"
#include "services/log/Logger.h"

#include "oslayer/ConfinedPath.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/ProcessMemory.h"
#include "oslayer/UniqueFd.h"

#include <QEvent>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace Velmar {
namespace ThinSetup {

namespace {

// How much of the package's view is read before it leaves the working set, in one call.
constexpr quint64 kReleasedViewStep = 8 * 1024 * 1024;

// Writes an entry and hashes the very bytes it writes: the package's own content, before any
// other account can touch the staged file.
class HashingFileWriter : public FileWriterCallback {
public:
    explicit HashingFileWriter(int fd)
        : FileWriterCallback(fd)
    {
    }
    bool write(const void* data, size_t length) override
    {
        mHash.addData(data, length);
        return FileWriterCallback::write(data, length);
    }
    QByteArray result() { return mHash.result(); }

private:
    Services::Sha256Stream mHash;
};

// A write the system refused names the system's error, as the copy step does: a full disk is
// then told apart from a damaged package.
void refusedBySystem(QString& failure, int& code, oslayer::DWORD error, int err)
{
    code = static_cast<int>(error);
    failure += QStringLiteral(" ; %1").arg(code);
    if (err != 0 && oslayer::ErrnoToWinError(err) == error)
        failure += QStringLiteral(" ; ") + QString::fromLocal8Bit(std::strerror(err));
}

// The system, not the package, refused a file: the disk, the device or the process is short.
bool isShortOfResources(oslayer::DWORD error)
{
    return error == oslayer::ERROR_DISK_FULL || error == oslayer::ERROR_IO_DEVICE || error == oslayer::ERROR_WRITE_PROTECT
           || error == oslayer::ERROR_NOT_ENOUGH_MEMORY || error == oslayer::ERROR_TOO_MANY_OPEN_FILES;
}

// A package names its files relative to the staging folder. Anything that could reach elsewhere
// once joined to it (an absolute name, a drive letter, a "\" that Windows would take as a
// separator, "..", an empty part, a NUL) is refused rather than cleaned up.
bool isPlainEntryName(const QByteArray& name)
{
    if (name.isEmpty() || name.contains('\0') || name.contains('\\') || name.startsWith('/'))
        return false;
    QByteArray relative = name;
    if (relative.endsWith('/'))
        relative.chop(1);
    const QList<QByteArray> parts = relative.split('/');
    for (const QByteArray& part : parts) {
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    }
    const QByteArray& first = parts.first();
    return !(first.size() >= 2 && first[1] == ':' && std::isalpha(static_cast<unsigned char>(first[0])));
}

// The staging folder, reached and made from its drive folder without following a link; an
// invalid descriptor when that fails, so that every file written below it fails.
oslayer::UniqueFd openDestination(const QString& folder)
{
    std::string folded;
    oslayer::UniqueFd opened;
    oslayer::UniqueFd parent;
    if (oslayer::FoldConfinedPath(folder.toStdString(), folded) != oslayer::ERROR_SUCCESS)
        return {};
    const oslayer::DWORD error = oslayer::CreateFolderChainNoFollow(folded, opened, parent);
    if (error != oslayer::ERROR_SUCCESS && error != oslayer::ERROR_ALREADY_EXISTS)
        return {};
    return opened;
}

// Whether the entries, whose headers the jobs hold, can be written in any order with the same
// result: each header was read and names a plain path, none is a link, no file is named twice,
// and no file's name is a folder of another entry.
template <typename Job>
bool entriesIndependent(const std::vector<Job>& jobs)
{
    QSet<QByteArray> files;
    QSet<QByteArray> folders;
    for (const Job& job : jobs) {
        const ZipEntry& entry = job.entry;
        if (!job.headerRead || !isPlainEntryName(entry.name) || zipReader::IsSymbolicLink(entry))
            return false;
        QByteArray relative = entry.name;
        if (relative.endsWith('/'))
            relative.chop(1);
        if (zipReader::IsDirectory(entry))
            folders.insert(relative);
        else if (files.contains(relative))
            return false;
        else
            files.insert(relative);
        for (int slash = relative.indexOf('/'); slash >= 0; slash = relative.indexOf('/', slash + 1))
            folders.insert(relative.left(slash));
    }
    for (const QByteArray& file : files)
        if (folders.contains(file))
            return false;
    return true;
}

} // namespace

UpdateUnpackWorker::UpdateUnpackWorker(const QString& zipPath, const QString& destinationFolder)
    : mZipPath(zipPath)
    , mDestinationFolder(destinationFolder)
{
}

UpdateUnpackWorker::~UpdateUnpackWorker()
{
    std::lock_guard<std::mutex> handOver(handOverLock());
}

std::mutex& UpdateUnpackWorker::handOverLock()
{
    static std::mutex lock;
    return lock;
}

bool UpdateUnpackWorker::event(QEvent* event)
{
    if (event->type() == QEvent::MetaCall) {
        handOverLock().lock();
        handOverLock().unlock();
    }
    return QObject::event(event);
}

UnpackedFiles UpdateUnpackWorker::takeUnpackedFiles()
{
    std::lock_guard<std::mutex> handOver(handOverLock());
    return std::exchange(mUnpackedFiles, {});
}

void UpdateUnpackWorker::fail(int code, const QString& text)
{
    std::lock_guard<std::mutex> handOver(handOverLock());
    emit unpackError(code, text);
}

void UpdateUnpackWorker::doUnpack()
{
    QFile file(mZipPath);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(file.error(), file.errorString());
        return;
    }
    // An empty file cannot be mapped; the reader refuses it as it refuses any short archive.
    const qint64 size = file.size();
    uchar* mapped = nullptr;
    if (size > 0) {
        mapped = file.map(0, size);
        if (!mapped) {
            fail(file.error(), file.errorString());
            file.close();
            return;
        }
    }
    const bool unpacked = unpack(mapped, size);
    if (mapped)
        file.unmap(mapped);
    file.close();
    if (unpacked) {
        std::lock_guard<std::mutex> handOver(handOverLock());
        emit unpackFinished();
    }
}

bool UpdateUnpackWorker::unpack(const uchar* data, qint64 length)
{
    zipReader reader;
    if (!reader.Init(data, length)) {
        fail(-1, QStringLiteral("zipReader::Init() failed."));
        return false;
    }
    reader.SetReleasesReadViewPages(true);
    const qint64 total = reader.GetTotalUncompressedSize();
    qint64 done = 0;
    const oslayer::UniqueFd destination = openDestination(mDestinationFolder);
    const int destinationFd = destination.get();
    std::vector<UnpackJob> jobs(static_cast<size_t>(reader.GetFileCount()));
    for (size_t i = 0; i < jobs.size(); ++i) {
        jobs[i].index = static_cast<int>(i);
        jobs[i].headerRead = reader.GetFileHeader(jobs[i].index, jobs[i].entry);
    }
    const bool independent = entriesIndependent(jobs);
    // Where the entries after each one start at the earliest: the package's bytes before that
    // are read for good once the entry is taken back.
    std::vector<quint64> laterStart(jobs.size() + 1, quint64(length));
    for (size_t i = jobs.size(); i-- > 0;)
        laterStart[i] = std::min(laterStart[i + 1], jobs[i].headerRead ? jobs[i].entry.localHeaderOffset : 0);
    quint64 released = 0;
    // The entries are written on a few threads when none can touch another's file or folder;
    // otherwise on one, which ends at the first entry that fails, as the entries always have.
    // Either way they are taken back here in their order, for their progress and their record.
    OrderedJobs<UnpackJob> unpacked(std::move(jobs), independent ? kUnpackThreads : 1,
                                    [] { return 0; },
                                    [this, &reader, destinationFd](UnpackJob& job, int&) {
                                        return writeEntry(reader, destinationFd, job);
                                    });
    for (size_t i = 0; i < unpacked.size(); ++i) {
        const UnpackJob& job = unpacked.take(i);
        if (!job.failure.isEmpty()) {
            unpacked.stop();
            fail(job.code, job.failure);
            return false;
        }
        // The package's view would otherwise stay resident as a whole: a 1 GiB package would
        // hold 1 GiB of this process's memory until the unpack ends.
        if (laterStart[i + 1] >= released + kReleasedViewStep) {
            oslayer::VirtualUnlock(data + released, static_cast<size_t>(laterStart[i + 1] - released));
            released = laterStart[i + 1];
        }
        if (job.directory)
            continue;
        const qint64 size = job.entry.uncompressedSize > quint64(std::numeric_limits<qint64>::max())
            ? std::numeric_limits<qint64>::max()
            : static_cast<qint64>(job.entry.uncompressedSize);
        if (total > 0)
            reportProgress(done, size, total, job.index, reader.GetFileCount());
        mUnpackedFiles.insert(QString::fromUtf8(job.entry.name), UnpackedFile {job.entry.crc32, size, job.sha256});
        done += size;
    }
    return true;
}

bool UpdateUnpackWorker::writeEntry(const zipReader& reader, int destinationFd, UnpackJob& job) const
{
    const ZipEntry& entry = job.entry;
    if (!job.headerRead) {
        job.failure = QStringLiteral("zipReader::GetFileHeader failed.");
        return false;
    }
    const QString target = mDestinationFolder + QString::fromUtf8(entry.name);
    const QString fileFailure = QStringLiteral("Failed to unpack file.  Target filename: ") + target;
    if (!isPlainEntryName(entry.name)) {
        job.failure = fileFailure;
        return false;
    }
    job.directory = zipReader::IsDirectory(entry);
    std::string relative = entry.name.toStdString();
    if (relative.back() == '/')
        relative.pop_back();

    // The folder that holds the entry; a failure shows when the file cannot be made. A file's own
    // creation below makes its folders on the same walk.
    const bool link = zipReader::IsSymbolicLink(entry);
    const size_t slash = relative.rfind('/');
    if (job.directory || (link && slash != std::string::npos)) {
        oslayer::UniqueFd folder;
        oslayer::CreateBelowFolderNoFollow(destinationFd, job.directory ? relative : relative.substr(0, slash), true,
                                           folder);
    }
    if (link) {
        job.failure = QStringLiteral("Failed to unpack symlink.  Target filename: ") + target;
        return false;
    }
    if (job.directory)
        return true;

    oslayer::UniqueFd created;
    if (destinationFd < 0) {
        job.failure = fileFailure;
        return false;
    }
    errno = 0;
    const oslayer::DWORD creation = oslayer::CreateBelowFolderNoFollow(destinationFd, relative, false, created);
    const int creationErrno = errno;
    if (creation != oslayer::ERROR_SUCCESS) {
        job.failure = fileFailure;
        // A name the package's own layout or a planted link refuses stays the package's failure.
        if (isShortOfResources(creation))
            refusedBySystem(job.failure, job.code, creation, creationErrno);
        return false;
    }
    HashingFileWriter writer(created.release());
    // The copy step flushes the file system before it renames anything into the install folder;
    // the staged files' write-back starts as each is written, beside the entries that follow.
    writer.setStartWriteBack(true);
    if (!reader.ExtractFile(job.index, writer)) {
        job.failure = fileFailure;
        if (writer.failure() != 0)
            refusedBySystem(job.failure, job.code, oslayer::ErrnoToWinError(writer.failure()), writer.failure());
        return false;
    }
    job.sha256 = writer.result();
    return true;
}

// At most about one signal per whole percent; the first file always gives one.
void UpdateUnpackWorker::reportProgress(qint64 done, qint64 size, qint64 total, int index, int count)
{
    const float whole = static_cast<float>(total);
    const float before = static_cast<float>(done) / whole * 100.0f;
    const float after = static_cast<float>(done + size) / whole * 100.0f;
    if (std::floor(after) <= std::floor(before) && done != 0)
        return;
    LOG_EVENT << "Unpacked " << after << "% of " << total << " bytes; " << (index + 1) << "/" << count << " files";
    ThinSetupInstallationProgress progress;
    progress.state = ThinSetupInstallationProgress::kInProgress;
    progress.progressType = 1;
    progress.value = after;
    std::lock_guard<std::mutex> handOver(handOverLock());
    emit unpackProgressUpdated(progress);
}

} // namespace ThinSetup
} // namespace Velmar
