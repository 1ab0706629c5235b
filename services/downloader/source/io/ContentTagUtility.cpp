#include "services/downloader/source/io/ContentTagUtility.h"

#include "services/crypto/CryptoService.h"
#include "services/downloader/CRCMap.h"
#include "services/log/Logger.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include "ContentTagPublicKey.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Velmar {
namespace Downloader {

namespace {
// "xa37dd45" read as a big-endian number: the last eight bytes seen are the marker.
constexpr quint64 kMarker = 0x7861333764643435ull;
constexpr int kMarkerLength = 8;
constexpr int kTagOffset = 64;  // within the block
constexpr int kTagLength = 128;
constexpr int kPatchOffset = 192;
constexpr int kMaxTagText = 110;
const char kPatchPlaceholder[] = "88a9";

class FdCloser {
public:
    explicit FdCloser(int fd) : mFd(fd) {}
    ~FdCloser()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    int get() const { return mFd; }

private:
    int mFd;
};

bool writeAll(int fd, const char* data, qint64 length)
{
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, data + done, static_cast<size_t>(length - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

qint64 readAll(int fd, char* data, qint64 length)
{
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::read(fd, data + done, static_cast<size_t>(length - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}
} // namespace

ContentTagUtility::ContentTagUtility()
    : mForce(static_cast<bool>(Services::readSetting(Services::SETTING_ForceContentWatermarking)))
{
}

ContentTagUtility::~ContentTagUtility() = default;

void ContentTagUtility::Begin(const QMap<QString, QString>& tags, const QString& filePath, qint64 totalSize)
{
    mActive = true;
    mMarkerFound = false;
    mDone = false;
    mTags = tags;
    mFilePath = filePath;
    mTotalSize = totalSize;
}

qint64 ContentTagUtility::ScanForMarker(quint64& markerRegister, const unsigned char* data, qint64 length)
{
    if (length <= 0)
        return kNotFound;
    // A marker that began in earlier data ends within the first bytes: those go through the
    // register one by one. A marker wholly inside the data is found by a library search, which is
    // several times faster than shifting every byte of a file through the register.
    const qint64 head = std::min<qint64>(length, kMarkerLength - 1);
    for (qint64 i = 0; i < head; ++i) {
        markerRegister = (markerRegister << 8) | data[i];
        if (markerRegister == kMarker)
            return i - (kMarkerLength - 1);
    }
    if (length < kMarkerLength)
        return kNotFound;
    static const unsigned char kMarkerBytes[kMarkerLength] = {'x', 'a', '3', '7', 'd', 'd', '4', '5'};
    const void* found = ::memmem(data, size_t(length), kMarkerBytes, kMarkerLength);
    const qint64 end = found ? static_cast<const unsigned char*>(found) - data + kMarkerLength : length;
    // The register holds the last bytes seen, as if every byte up to `end` had been shifted in.
    markerRegister = 0;
    for (qint64 i = end - kMarkerLength; i < end; ++i)
        markerRegister = (markerRegister << 8) | data[i];
    return found ? end - kMarkerLength : kNotFound;
}

void ContentTagUtility::CreateTagData()
{
    QJsonObject object;
    for (auto it = mTags.constBegin(); it != mTags.constEnd(); ++it)
        object.insert(it.key(), it.value());
    QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
    if (text.size() > kMaxTagText)
        text.truncate(kMaxTagText);

    QByteArray encrypted;
    const int length = Services::CryptoService::encryptAsymmetricRSA(encrypted, text, QByteArray(kContentTagPublicKey));
    if (length != kTagLength) {
        mEncryptedTag.clear();
        if (mForce)
            LOG_WARNING << "[Fingerprint] RSA encryption of tag block failed for file: " << mFilePath;
        return;
    }
    encrypted.truncate(length);
    mEncryptedTag = encrypted;
    if (!mForce)
        return;
    const QString sidePath = mFilePath + QStringLiteral("_wmk");
    // Beside a file of the package: never through a link placed there.
    FdCloser side(::open(QFile::encodeName(sidePath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                         0644));
    if (side.get() < 0 || !writeAll(side.get(), mEncryptedTag.constData(), mEncryptedTag.size())) {
        LOG_WARNING << "[Fingerprint] Could not write encrypted tag data to: " << sidePath;
        return;
    }
    LOG_EVENT << "[Fingerprint] Wrote encrypted tag data to: " << sidePath;
}

void ContentTagUtility::Update(void*& data, quint32& size, quint32 crcRegister, qint64 chunkOffset)
{
    if (!mActive)
        return;
    if (mDone) {
        mMerged.reset();
        return;
    }
    auto* chunk = static_cast<unsigned char*>(data);
    if (!mMarkerFound) {
        const qint64 off = ScanForMarker(mMarkerRegister, chunk, size);
        if (off == kNotFound)
            return;
        if (mForce)
            LOG_EVENT << "[Fingerprint] Found pattern in file: " << mFilePath << " at relative chunk offset: " << off
                      << " absolute offset: " << (chunkOffset + off);
        CreateTagData();
        mMarkerFound = true;
        mMarkerChunkOffset = chunkOffset;
        mBlockOffset = chunkOffset + off + kMarkerLength;
        mCrcAtBlock = CRCMap::CalculateCRC(crcRegister, chunk, static_cast<quint32>(off + kMarkerLength));
    }
    if (mEncryptedTag.size() != kTagLength)
        return;
    if (mBlockOffset + kBlockSize > mTotalSize) {
        mDone = true;
        return;
    }
    const qint64 k = mBlockOffset - chunkOffset;
    // The saved length never passes the block while bytes are withheld, and never stops short of
    // it once the block began: anything else leaves the file as it comes.
    if (k < 0 || k > size || (mCarryLength > 0 && k != 0)) {
        mDone = true;
        return;
    }
    if (withhold(chunk, size, k))
        return;
    unsigned char* block = chunk + k;
    if (mCarryLength > 0) {
        const quint32 total = mCarryLength + size;
        mMerged.reset(new unsigned char[total]);
        std::memcpy(mMerged.get(), mCarry, mCarryLength);
        std::memcpy(mMerged.get() + mCarryLength, chunk, size);
        data = mMerged.get();
        size = total;
        block = mMerged.get();
        mCarryLength = 0;
    }
    patchBlock(block);
    mDone = true;
}

// Keeps the block's bytes back while the block is incomplete; true when it did.
bool ContentTagUtility::withhold(unsigned char* chunk, quint32& size, qint64 k)
{
    const qint64 n = static_cast<qint64>(size) - k;
    if (mCarryLength + n >= kBlockSize)
        return false;
    std::memcpy(mCarry + mCarryLength, chunk + k, static_cast<size_t>(n));
    mCarryLength += static_cast<quint32>(n);
    size -= static_cast<quint32>(n);
    return true;
}

void ContentTagUtility::patchBlock(unsigned char* block)
{
    if (std::memcmp(block + kPatchOffset, kPatchPlaceholder, 4) != 0) {
        if (mForce)
            LOG_WARNING << "[Fingerprint] Unable to fingerprint " << mFilePath
                        << " due to corrupt/truncated pattern block.";
        return;
    }
    const quint32 untagged = CRCMap::CalculateCRC(mCrcAtBlock, block, kBlockSize);
    std::memcpy(block + kTagOffset, mEncryptedTag.constData(), kTagLength);
    const quint32 tagged = CRCMap::CalculateCRC(mCrcAtBlock, block, kPatchOffset);
    CRCMap::CalculateCRCPatchBytes(tagged, untagged, block + kPatchOffset);
    if (mForce)
        LOG_EVENT << "[Fingerprint] Successfully fingerprinted: " << mFilePath;
}

void ContentTagUtility::Resume(quint32 crcRegister)
{
    if (!mActive)
        return;
    const QByteArray path = QFile::encodeName(mFilePath);
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) {
        if (mForce)
            LOG_WARNING << "[Fingerprint] Pattern scanning cannot resume for missing file: " << mFilePath;
        return;
    }
    if (S_ISLNK(st.st_mode))
        return;
    const qint64 size = st.st_size;
    if (size == 0) {
        if (mForce)
            LOG_WARNING << "[Fingerprint] Pattern scanning cannot resume, file empty: " << mFilePath;
        return;
    }
    FdCloser file(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) {
        if (mForce)
            LOG_WARNING << "[Fingerprint] Pattern scanning cannot resume, cannot open file: " << mFilePath;
        return;
    }
    const qint64 t = size > kMarkerLength ? size - kMarkerLength : 0;
    if (::lseek(file.get(), static_cast<off_t>(t), SEEK_SET) != static_cast<off_t>(t)) {
        if (mForce)
            LOG_WARNING << "[Fingerprint] Pattern scanning cannot resume, cannot seek to offset: " << t
                        << " in file: " << mFilePath;
        return;
    }
    char tail[kMarkerLength];
    const qint64 count = size - t;
    if (readAll(file.get(), tail, count) != count) {
        if (mForce)
            LOG_WARNING << "[Fingerprint] Pattern scanning cannot resume, could not read " << count
                        << " bytes from file: " << mFilePath;
        return;
    }
    const qint64 off = ScanForMarker(mMarkerRegister, reinterpret_cast<const unsigned char*>(tail), count);
    if (off == kNotFound) {
        if (mForce)
            LOG_EVENT << "[Fingerprint] Pattern scanning resumed; No pattern found yet in partial file: " << mFilePath;
        return;
    }
    if (mForce)
        LOG_EVENT << "[Fingerprint] Pattern scanning resumed; Found pattern in file: " << mFilePath
                  << " at relative chunk offset: " << off << " absolute offset: " << (t + off);
    CreateTagData();
    mMarkerFound = true;
    mBlockOffset = t + off + kMarkerLength;
    mMarkerChunkOffset = size;
    mCrcAtBlock = crcRegister;
}

} // namespace Downloader
} // namespace Velmar
