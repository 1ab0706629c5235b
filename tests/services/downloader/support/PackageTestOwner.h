#pragma once
// An owner that drives a package protocol as the self-update service does: every call reaches the
// protocol queued, on its own thread, and each step follows the signal of the one before:
// Initialized → GetContentLength, ContentLength → Start, and (when asked for) Finished → Finalize.
// Every signal is recorded by a SignalLog, which the test waits on.

#include "PackageProtocolTestSupport.h"

#include <QObject>
#include <QString>

#include <atomic>

namespace DownloaderTest {

class PackageTestOwner : public QObject {
    Q_OBJECT

public:
    // The protocol must live on its own thread already (registered with ContentProtocols); a log
    // recorder is best made before the owner, whose construction publishes it to that thread.
    explicit PackageTestOwner(Velmar::Downloader::ContentProtocolPackage* protocol, bool finalizeWhenFinished = false);
    ~PackageTestOwner() override;

    // Starts the chain with a queued Initialize; the rest follows from the signals.
    void install(const QString& url, const QString& unpackPath, bool disc = false);
    // Each one queued, alone.
    void initialize(const QString& url, const QString& unpackPath, bool disc = false);
    void getContentLength();
    void start();
    void finalize();
    void pause(bool forced);
    void resume();
    void cancel();
    void retry();

    SignalLog& log() { return mLog; }
    // Runs this thread's events until `prefix` is recorded.
    bool waitFor(const QString& prefix, int timeoutMs = 30000) { return mLog.waitFor(prefix, timeoutMs); }

private:
    void invoke(const char* method);

    Velmar::Downloader::ContentProtocolPackage* mProtocol;
    SignalLog mLog;
    // Whether the signals go on to the next step; set by install, cleared by the single calls.
    std::atomic<bool> mChaining {false};
    bool mFinalizeWhenFinished;
};

} // namespace DownloaderTest
