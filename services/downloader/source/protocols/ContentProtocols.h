#pragma once
// The process-wide home of the content protocols: two worker threads, started on first use and
// kept until the application object is destroyed, which stops and joins them; objects are moved
// onto them.

#include <QObject>
#include <QThread>

namespace Velmar {
namespace Downloader {

class IContentProtocol;

class ContentProtocols : public QObject {
    Q_OBJECT

public:
    // Each moves `object` (which has no parent and lives on the calling thread) to its thread.
    static void RegisterProtocol(IContentProtocol* protocol);
    static void RegisterWithProtocolThread(QObject* object);
    static void RegisterWithInstallFlowThread(QObject* object);

    // The two threads, for callers that must know where a registered object runs.
    static QThread* protocolThread();
    static QThread* installFlowThread();

private:
    ContentProtocols();
    static ContentProtocols* GetInstance();
    // Quits both threads and waits until they have ended.
    static void stopThreads();

    QThread mProtocolThread;
    QThread mInstallFlowThread;
};

} // namespace Downloader
} // namespace Velmar
