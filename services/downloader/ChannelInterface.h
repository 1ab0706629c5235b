#pragma once
// A channel: the downloader's connection to one source URL. It carries the request headers, sends
// one request at a time and hands the reply's bytes to its listeners (asynchronous mode) or lets
// the caller read them after the reply has finished (synchronous mode). HttpChannel serves http and
// https URLs, FileChannel "file" URLs; CreateChannel picks one by the scheme.

#include "services/session/AbstractSession.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>
#include <QWeakPointer>

#include <atomic>
#include <mutex>

namespace Velmar {
namespace Downloader {

class ChannelInterface;

// What a channel tells its listeners. onBufferRequested: up to *size bytes are ready; the listener
// may lower *size and points *buffer at the place to write them (or leaves it null).
class ChannelSpy {
public:
    virtual void onConnected(ChannelInterface* channel) = 0;
    virtual void onBufferRequested(ChannelInterface* channel, int* size, char** buffer) = 0;
    virtual void onDataReceived(ChannelInterface* channel, int bytes) = 0;
    virtual void onDisconnected(ChannelInterface* channel) = 0;
    virtual void onError(ChannelInterface* channel, int type) = 0;

protected:
    ~ChannelSpy() = default;
};

class ChannelInterface {
public:
    using SessionWeakRef = QWeakPointer<Velmar::Services::Session::AbstractSession>;

    virtual ~ChannelInterface();

    virtual QString GetChannelType() const = 0;
    virtual void SetRequestHeader(const QString& name, const QString& value);
    virtual QString GetRequestHeader(const QString& name) const;
    virtual bool Connect() = 0;
    virtual bool IsConnected() const = 0;
    // The third argument is not read by either kind; callers pass empty text.
    virtual bool SendRequest(const QString& verb, const QString& path, const QString& text, const QByteArray& body,
                             int timeoutMs) = 0;
    virtual int GetStatusCode() const;
    virtual QString GetResponseHeader(const QString& name) const;
    virtual bool HasResponseHeader(const QString& name) const;
    virtual bool QueryDataAvailable(unsigned* available) = 0;
    virtual bool ReadData(char* buffer, qint64 size, qint64* bytesRead, bool* abort, int timeoutMs) = 0;
    virtual void CloseRequest(bool aborted) = 0;
    virtual void Disconnect() = 0;
    virtual bool SetAsync(bool async) = 0;
    virtual bool IsTransferring() const;
    virtual bool IsRequestFinished() const = 0;
    virtual void SetLastError(int type);
    virtual void NotifyConnected();
    virtual void NotifyDisconnected();
    virtual void NotifyBufferRequested(int* size, char** buffer);
    virtual void NotifyDataReceived(int bytes);
    virtual void NotifyError(int type);

    void AddSpy(ChannelSpy* spy);
    void RemoveSpy(ChannelSpy* spy);
    int RemoveRequestHeader(const QString& name);
    // Refused while connected; otherwise parses the text tolerantly and answers whether it is valid.
    bool SetUrl(const QString& url);
    void SetResponseHeader(const QString& name, const QString& value);
    void ClearResponseHeaders();
    void SetStatusCode(int code);
    int GetLastError() const;
    QString GetLastErrorText() const;
    QUrl& GetUrl();
    const QMap<QString, QString>& GetRequestHeaders() const;
    const QMap<QString, QString>& GetResponseHeaders() const;

    // A channel for the URL's scheme (http..., file...), or null for another scheme, an unusable URL,
    // or when onlineCheck is set and the login session is gone. The caller owns it. Must be called on
    // the thread that will use the channel.
    static ChannelInterface* CreateChannel(const QString& url, const SessionWeakRef& session, const QString& peerName,
                                           bool onlineCheck);

protected:
    QUrl mUrl;
    QMap<QString, QString> mRequestHeaders;
    // Set by a channel's own reading thread too (FileChannel) while its worker reads it.
    std::atomic<int> mLastError {0};
    int mStatusCode = 0;
    mutable std::mutex mErrorTextLock;
    QString mErrorText;
    QMap<QString, QString> mResponseHeaders;
    QList<ChannelSpy*> mSpies;
};

// The path of a request: a non-empty path replaces the URL's path, with a leading "/" added.
void applyRequestPath(QUrl& url, const QString& path);

} // namespace Downloader
} // namespace Velmar

#include <QObject>
Q_DECLARE_INTERFACE(Velmar::Downloader::ChannelInterface, "ChannelInterface")
