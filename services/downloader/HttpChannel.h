#pragma once
// The channel for http and https sources, over the calling thread's network access manager: it
// must be made and used on one thread. Replies are judged by the amount of their body, never by
// their status: a body that does not match the requested range exactly is a temporary failure.
// Asynchronous replies hand their bytes on as they arrive, so a listener sees a range move (or
// stop) while it runs and the network layer holds only what came since the last hand-over; the
// range's last byte waits for the reply's end, so a range counts as complete only once its length
// has been checked.

#include "services/downloader/ChannelInterface.h"

#include <QNetworkReply>
#include <QObject>
#include <QPointer>

#include <atomic>

namespace Velmar {
namespace Services {
class NetworkAccessManager;
}
namespace Downloader {

class HttpChannel : public QObject, public ChannelInterface {
    Q_OBJECT
    Q_INTERFACES(Velmar::Downloader::ChannelInterface)

public:
    HttpChannel(const SessionWeakRef& session, const QString& peerName, bool onlineCheck);
    ~HttpChannel() override;

    QString GetChannelType() const override;
    void SetRequestHeader(const QString& name, const QString& value) override;
    bool Connect() override;
    bool IsConnected() const override;
    bool SendRequest(const QString& verb, const QString& path, const QString& text, const QByteArray& body,
                     int timeoutMs) override;
    bool QueryDataAvailable(unsigned* available) override;
    bool ReadData(char* buffer, qint64 size, qint64* bytesRead, bool* abort, int timeoutMs) override;
    // May be called from another thread while a synchronous SendRequest waits: the close then runs
    // on the channel's thread, and the waiting call fails with NotConnectedError.
    void CloseRequest(bool aborted) override;
    void Disconnect() override;
    bool SetAsync(bool async) override;
    bool IsTransferring() const override;
    bool IsRequestFinished() const override;

    void ProcessStatusAndHeaders();
    // The downloader code of a network error (with its telemetry); -4 for errors outside the map.
    int MapNetworkError(QNetworkReply::NetworkError error);

public slots:
    void onErrorReceived(QNetworkReply::NetworkError error);
    void onFinished();

private slots:
    void closeRequestOnOwnThread(bool aborted);
    void onMetaDataChanged();
    void onReadyRead();

private:
    // The length the "Range" header asks for; 0 when it names none (any length passes).
    qint64 expectedLength() const;
    bool receivedLengthMatches(qint64 bytesRead) const;
    // Reads up to `limit` bytes into the listeners' place; the bytes read, or -1 when none gave one.
    qint64 handOn(qint64 limit);
    int replyStatus() const;

    SessionWeakRef mSession;
    QString mPeerName;
    bool mOnlineCheck;
    Velmar::Services::NetworkAccessManager* mManager;
    QPointer<QNetworkReply> mReply;
    bool mAsync = false;
    bool mConnected = false;
    std::atomic<bool> mAborted {false};
    // Body bytes of the current reply handed to the listeners so far.
    qint64 mDelivered = 0;
};

} // namespace Downloader
} // namespace Velmar
