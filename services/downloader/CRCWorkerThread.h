#pragma once
// The thread that verifies a CRC map against the files on disk.

#include <QString>
#include <QThread>

#include <atomic>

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

protected:
    void run() override;

private:
    CRCMap* mMap = nullptr;
    CRCMapVerifyProgressProxy* mProxy = nullptr;
    bool mExistenceOnly = false;
    std::atomic<bool> mStop {false};
    QString mRootFolder;
    QString mId;
};

} // namespace Downloader
} // namespace Velmar
