#pragma once
// The asynchronous wrapper of one network reply: announces the end of the exchange and aborts the
// reply when the machine or the user goes offline meanwhile.

#include "services/session/AbstractSession.h"

#include <QNetworkReply>
#include <QObject>
#include <QVariant>

namespace Velmar {
namespace Services {

class HttpServiceResponse : public QObject {
    Q_OBJECT

public:
    ~HttpServiceResponse() override;

    virtual bool isRunning() const;
    virtual bool isFinished() const;

    QNetworkReply* reply() const { return mReply; }
    // When set, the response deletes itself (later) after finished().
    void setDeleteOnFinish(bool on) { mDeleteOnFinish = on; }
    bool deleteOnFinish() const { return mDeleteOnFinish; }
    void setClientData(const QVariant& data) { mClientData = data; }
    QVariant clientData() const { return mClientData; }
    static void checkForMemoryLeak() {}

signals:
    void finished();

public slots:
    virtual void abort();

protected slots:
    virtual void onReplyFinished();
    void onGlobalConnectionStateChanged(bool online);
    void onConnectionStateChanged(bool online, Velmar::Services::Session::SessionRef session);

protected:
    // Takes ownership of the reply.
    explicit HttpServiceResponse(QNetworkReply* reply);
    virtual void processReply() = 0;

private:
    QNetworkReply* mReply;
    bool mDeleteOnFinish = false;
    QVariant mClientData;
};

} // namespace Services
} // namespace Velmar
