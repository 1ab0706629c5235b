#pragma once
// The channel for http and https sources, over the calling thread's network access manager: it
// must be made and used on one thread. Replies are judged by the amount of their body, never by
// their status: a body that does not match the requested range exactly is a temporary failure.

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

private:
    bool receivedLengthMatches(qint64 bytesRead) const;
    int replyStatus() const;

    SessionWeakRef mSession;
    QString mPeerName;
    bool mOnlineCheck;
    Velmar::Services::NetworkAccessManager* mManager;
    QPointer<QNetworkReply> mReply;
    bool mAsync = false;
    bool mConnected = false;
    std::atomic<bool> mAborted {false};
};

} // namespace Downloader
} // namespace Velmar
