#pragma once

#include "LocalHost/HttpRequestParser.h"
#include "LocalHost/RequestInfo.h"
#include "LocalHost/ResponseInfo.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QTcpSocket;

namespace Velmar {
namespace Sdk {
namespace LocalHost {

class IService;
class LocalHostSecurityRequest;

// One connection of the local HTTP server: reads one request, answers it and closes.
class HttpRequestHandler : public QObject {
    Q_OBJECT
public:
    // Does not take the socket; the server makes the handler its parent where it moves both.
    explicit HttpRequestHandler(QTcpSocket* socket, QObject* parent = nullptr);

public slots:
    void onSocketErrors();
    void onMessageReceived();
    void onSecurityValidationComplete(bool ok);
    void onProcessRequest();
    void onProcessCompleted(Velmar::Sdk::LocalHost::ResponseInfo response);

private:
    void onSilence();
    void dispatch();
    // The request comes over loopback from the program's own account (or an elevated copy) and
    // names the loopback address in "Host"; see LoopbackPeer.h.
    bool isRequesterLocal(const RequestInfo& request) const;
    void answerStatus(int status);
    void writeResponse(const ResponseInfo& response);
    void writeBody(const ResponseInfo& response);

    RequestParser m_parser;
    QByteArray m_buffer;
    QPointer<IService> m_service;
    QTcpSocket* m_socket;
    QElapsedTimer m_clock;
    // Answers 408 to a client that stays silent: without it the connection (and its thread) would
    // wait for ever.
    QTimer m_silenceTimer;
    bool m_async = false;
    QString m_allowedRequester;
    int m_featureId = -1;
    QPointer<LocalHostSecurityRequest> m_validation;
};

} // namespace LocalHost
} // namespace Sdk
} // namespace Velmar
