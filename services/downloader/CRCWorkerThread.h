#pragma once
// The thread that verifies a CRC map against the files on disk.

#include <QString>
#include <QThread>

#include <atomic>
#include <mutex>

namespace Velmar {
namespace Downloader {

class CRCMap;
class CRCMapVerifyProgressProxy;

class CRCWorkerThread : public QThread {
    Q_OBJECT

public:
    CRCWorkerThread();

    void setJobDetails(CRCMap* map, CRCMapVerifyProgressProxy* proxy, bool existenceOnly,
                       const QString& rootFolder, const QString& id);
    // Only ever goes from false to true; read between files and between blocks.
    void stop() { mStop.store(true); }
    bool stopRequested() const { return mStop.load(); }
    // QThread::wait, after which what the run wrote (the proxy's statistics) is the caller's to see.
    void waitForRun();

protected:
    void run() override;

private:
    CRCMap* mMap = nullptr;
    CRCMapVerifyProgressProxy* mProxy = nullptr;
    bool mExistenceOnly = false;
    std::atomic<bool> mStop {false};
    QString mRootFolder;
    QString mId;
    // Held by the run from start to end and taken by waitForRun after QThread::wait: that wait is
    // Qt's own hand-over, which ThreadSanitizer cannot see.
    std::mutex mRunLock;
};

} // namespace Downloader
} // namespace Velmar
