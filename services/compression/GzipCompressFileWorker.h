#pragma once

#include <QByteArray>
#include <QString>

#include <mutex>

class QFile;

namespace Velmar {
namespace Services {

// Streams a file into an open output file as one gzip member, 64 KiB at a time through a memory
// mapping, so that files of any size compress in constant memory. cancel(), generateMd5() and
// disableMd5() may be called from other threads while start() runs.
class GzipCompressFileWorker {
public:
    GzipCompressFileWorker();

    // The running start() stops at its next slice; a cancelled worker cannot start again.
    void cancel();
    // Whether later runs compute the MD5 of the compressed bytes they write.
    void generateMd5();
    void disableMd5();
    // The digest of the last successful run with the MD5 switched on (empty before one).
    QByteArray md5() const;

    // Compresses the file at `path` into `out`, which the caller opened for writing. Once the
    // input could be opened, `out` is closed whatever happens. True on success.
    bool start(const QString& path, QFile* out) const;

private:
    bool isCancelled() const;
    bool isMd5Enabled() const;

    // A std::mutex rather than a QMutex: Qt's mutex locks through futexes inside the Qt library,
    // where ThreadSanitizer cannot see the ordering it gives.
    mutable std::mutex mMutex;
    bool mCancelled = false;
    bool mMd5Enabled = false;
    mutable QByteArray mDigest;
};

} // namespace Services
} // namespace Velmar
