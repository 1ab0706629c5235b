#pragma once
// One row of the download debug data: a package file's sizes, saved bytes, CRC-32 values, error
// and whether it takes part in the download. The file name is also the row's key.

#include <QString>

namespace Velmar {
namespace Downloader {
namespace Debug {

enum FileStatus { FileStatusFailure = 0, FileStatusInProgress = 1, FileStatusSuccess = 2, FileStatusQueued = 3, FileStatusExcluded = 4 };

class DownloadFileMetadata {
public:
    DownloadFileMetadata() = default;

    // Back to a new row: no name, all numbers 0, included.
    void reset() { *this = DownloadFileMetadata(); }

    const QString& fileName() const { return mFileName; }
    qint64 bytesSaved() const { return mBytesSaved; }
    qint64 totalBytes() const { return mTotalBytes; }
    qint32 errorCode() const { return mErrorCode; }
    quint32 packageFileCrc() const { return mPackageFileCrc; }
    quint32 diskFileCrc() const { return mDiskFileCrc; }
    bool included() const { return mIncluded; }

    void setFileName(const QString& name) { mFileName = name; }
    void setBytesSaved(qint64 bytes) { mBytesSaved = bytes; }
    void setTotalBytes(qint64 bytes) { mTotalBytes = bytes; }
    void setErrorCode(qint32 code) { mErrorCode = code; }
    void setPackageFileCrc(quint32 crc) { mPackageFileCrc = crc; }
    void setDiskFileCrc(quint32 crc) { mDiskFileCrc = crc; }
    void setIncluded(bool included) { mIncluded = included; }

    FileStatus fileStatus() const;
    // The name behind its last "/".
    QString strippedFileName() const;

private:
    QString mFileName;
    qint64 mBytesSaved = 0;
    qint64 mTotalBytes = 0;
    qint32 mErrorCode = 0;
    quint32 mPackageFileCrc = 0;
    quint32 mDiskFileCrc = 0;
    bool mIncluded = true;
};

// The status's text key, translated when a translation exists; the queued key for other values.
QString fileStatusAsString(int status);

} // namespace Debug
} // namespace Downloader
} // namespace Velmar
