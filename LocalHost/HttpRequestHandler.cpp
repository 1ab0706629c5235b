#include "LocalHost/HttpRequestHandler.h"

#include "LocalHost/IService.h"
#include "LocalHost/LocalHostSecurity.h"
#include "LocalHost/LocalHostServer.h"
#include "LocalHost/LoopbackPeer.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "services/log/Logger.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTcpSocket>

namespace Velmar {
namespace Sdk {
namespace LocalHost {

namespace {

constexpr qint64 kRequestTimeoutMs = 10000;
constexpr qint64 kBodyChunkBytes = 32768;
constexpr int kWriteWaitMs = 30000;

} // namespace

HttpRequestHandler::HttpRequestHandler(QTcpSocket* socket, QObject* parent)
    : QObject(parent), m_socket(socket), m_silenceTimer(this)
{
    m_silenceTimer.setSingleShot(true);
    m_silenceTimer.setInterval(int(kRequestTimeoutMs));
    connect(&m_silenceTimer, &QTimer::timeout, this, &HttpRequestHandler::onSilence);
    // Started on the thread the handler ends up on: a posted call moves with the handler.
    // A connection that waited for a free handler may hold bytes that arrived before anyone read.
    QMetaObject::invokeMethod(this, [this] {
        m_silenceTimer.start();
        if (m_socket->bytesAvailable() > 0)
            onMessageReceived();
    }, Qt::QueuedConnection);
    connect(m_socket, &QAbstractSocket::errorOccurred, this,
            &HttpRequestHandler::onSocketErrors);
    connect(m_socket, &QIODevice::readyRead, this, &HttpRequestHandler::onMessageReceived);
    m_clock.start();
}

void HttpRequestHandler::onSocketErrors()
{
    LOG_DEBUG << QStringLiteral("Socket Error (from %1:%2) -- %3")
                     .arg(m_socket->peerAddress().toString())
                     .arg(m_socket->peerPort())
                     .arg(m_socket->errorString());
    m_socket->disconnect();
    // The detach also removed the socket's clean-up connections: the handler goes now, and with it
    // the socket and (the server ends a connection's thread with its handler) the thread.
    m_socket->abort();
    deleteLater();
}

void HttpRequestHandler::onMessageReceived()
{
    if (m_parser.state() == RequestParser::Done)
        return;
    m_buffer.append(m_socket->readAll());
    if (m_buffer.size() > kMaxRequestBytes) {
        answerStatus(413);
        return;
    }
    if (m_clock.elapsed() > kRequestTimeoutMs) {
        answerStatus(408);
        return;
    }
    const auto step = m_parser.run(m_buffer, [](const QString& path) { return findService(path); });
    if (step == RequestParser::Step::Answer)
        answerStatus(m_parser.status());
    else if (step == RequestParser::Step::Dispatch)
        dispatch();
}

void HttpRequestHandler::onSilence()
{
    if (m_parser.state() < RequestParser::Dispatch)
        answerStatus(408);
}

void HttpRequestHandler::dispatch()
{
    m_service = m_parser.service();
    if (!m_service) {
        answerStatus(404);
        return;
    }
    const RequestInfo& request = m_parser.request();
    if (!isRequesterLocal(request)) {
        answerStatus(404);
        return;
    }
    m_allowedRequester = allowedRequester(request);
    if (m_allowedRequester.isEmpty() && m_service->requiresAllowedRequester()) {
        if (m_service->requiresSiteValidation()) {
            const QString reason = QStringLiteral("Failed whitelist : %1")
                                       .arg(QUrl(request.header(QStringLiteral("origin"))).toString());
            GetTelemetryInterface()->Metric_LOCALHOST_SECURITY_FAILURE(reason.toUtf8().constData());
        }
        answerStatus(404);
        return;
    }
    static const QRegularExpression scheme(QStringLiteral("https?://"), QRegularExpression::CaseInsensitiveOption);
    const QString site = QString(m_allowedRequester).remove(scheme);
    m_featureId = m_service->featureId();

    if (!m_service->requiresSiteValidation() || isSiteAllowed(site, m_featureId)) {
        onProcessRequest();
        return;
    }
    m_validation = validateSite(site);
    if (!m_validation) {
        onSecurityValidationComplete(false);
        return;
    }
    connect(m_validation, &LocalHostSecurityRequest::validationCompleted, this,
            &HttpRequestHandler::onSecurityValidationComplete);
}

bool HttpRequestHandler::isRequesterLocal(const RequestInfo& request) const
{
    const quint16 port = m_socket->localPort();
    if (!isLoopbackHost(request.header(QStringLiteral("host")), port))
        return false;
    if (!isPeerAccountAllowed(m_socket->peerAddress(), m_socket->peerPort(), m_socket->localAddress(), port))
        return false;
    // Services that waive the requesting-site check still serve no page of another site.
    return m_service->requiresAllowedRequester() || isLocalPageOrigin(request.header(QStringLiteral("origin")), port);
}

void HttpRequestHandler::onSecurityValidationComplete(bool ok)
{
    if (m_validation)
        m_validation->disconnect(this);
    m_validation = nullptr;
    const QString site = QString(m_allowedRequester)
                             .remove(QRegularExpression(QStringLiteral("https?://"),
                                                        QRegularExpression::CaseInsensitiveOption));
    if (ok && isSiteAllowed(site, m_featureId)) {
        onProcessRequest();
        return;
    }
    ResponseInfo response;
    response.status = 403;
    response.body = QByteArrayLiteral("{\"error\":\"NOT_AUTHORIZED\"}");
    writeResponse(response);
}

void HttpRequestHandler::onProcessRequest()
{
    if (!m_service) {
        answerStatus(404);
        return;
    }
    m_async = m_service->isAsync();
    if (m_async)
        connect(m_service, &IService::processCompleted, this, &HttpRequestHandler::onProcessCompleted);
    const ResponseInfo response = m_service->process(m_parser.request());
    if (!m_async)
        writeResponse(response);
}

void HttpRequestHandler::onProcessCompleted(ResponseInfo response)
{
    if (m_service)
        disconnect(m_service, &IService::processCompleted, this, &HttpRequestHandler::onProcessCompleted);
    writeResponse(response);
}

void HttpRequestHandler::answerStatus(int status)
{
    ResponseInfo response;
    response.reset();
    response.status = status;
    writeResponse(response);
}

void HttpRequestHandler::writeResponse(const ResponseInfo& response)
{
    m_silenceTimer.stop();
    m_parser.finish();
    m_socket->write(responseHead(response, m_allowedRequester, QDateTime::currentDateTimeUtc()));
    writeBody(response);
    m_socket->waitForBytesWritten(kWriteWaitMs);
    m_socket->disconnectFromHost();
}

void HttpRequestHandler::writeBody(const ResponseInfo& response)
{
    if (m_parser.request().method.compare(QLatin1String("HEAD"), Qt::CaseInsensitive) == 0 || response.status == 204
        || response.status == 304)
        return;
    if (response.bodyDevice) {
        for (;;) {
            const QByteArray piece = response.bodyDevice->read(kBodyChunkBytes);
            if (piece.isEmpty())
                break;
            m_socket->write(piece);
            m_socket->waitForBytesWritten(kWriteWaitMs);
        }
        return;
    }
    if (!response.body.isEmpty())
        m_socket->write(response.body);
}

} // namespace LocalHost
} // namespace Sdk
} // namespace Velmar
