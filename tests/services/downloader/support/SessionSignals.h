#pragma once
// The signals of a download session as its owner receives them: through queued connections, on the
// thread that made the recorder, in emission order.

#include "services/downloader/DownloadErrorInfo.h"
#include "services/downloader/RequestId.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <functional>

namespace Velmar {
namespace Downloader {
class IDownloadSession;
}
} // namespace Velmar

namespace DownloaderTest {

class SessionSignals : public QObject {
    Q_OBJECT

public:
    struct Entry {
        QString name; // "initialized", "shutdownComplete", "error", "chunk", "requestError", "postponed", "order"
        qint64 value = 0;              // content length, request id
        qint32 type = 0;               // error type
        qint32 code = 0;               // error code
        QString function;              // error record's function
        QVector<int> order;            // priority order
    };

    explicit SessionSignals(Velmar::Downloader::IDownloadSession* session);

    // Runs this thread's event loop until `done` holds (checked after every signal) or the time is
    // up; returns whether it holds.
    bool waitFor(const std::function<bool()>& done, int timeoutMs = 20000);
    bool waitForCount(const QString& name, int count, int timeoutMs = 20000);
    int count(const QString& name) const;
    QVector<Entry> entries(const QString& name = QString()) const;

signals:
    void added();

private:
    void add(Entry entry);

    QVector<Entry> mEntries;
};

} // namespace DownloaderTest
