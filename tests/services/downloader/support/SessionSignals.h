#pragma once
// The signals of a download session in emission order, recorded on the emitting thread under a
// lock; the thread that made the recorder is woken for each one (so that it may wait for them).
// Recording on the emitting thread keeps ThreadSanitizer able to see the hand-over of the signals'
// arguments, which Qt's queued connections copy inside Qt.

#include "services/downloader/DownloadErrorInfo.h"
#include "services/downloader/RequestId.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <mutex>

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
    ~SessionSignals() override;

    // Runs this thread's event loop until `done` holds (checked after every signal) or the time is
    // up; returns whether it holds.
    bool waitFor(const std::function<bool()>& done, int timeoutMs = 20000);
    bool waitForCount(const QString& name, int count, int timeoutMs = 20000);
    int count(const QString& name) const;
    QVector<Entry> entries(const QString& name = QString()) const;

signals:
    void added();

private:
    // Shared with the connections, which may outlive the recorder on the session's thread.
    struct State {
        std::mutex lock;
        QVector<Entry> entries;
        SessionSignals* waker = nullptr; // null once the recorder is gone
        void add(Entry entry);
    };

    Q_INVOKABLE void wake();

    std::shared_ptr<State> mState;
};

} // namespace DownloaderTest
