#include "ThinSetup/elevated/RemoteUIController.h"

#include "ThinSetup/services/RESTClients/GetWebSocketAddressServiceClient.h"
#include "ThinSetup/services/RESTClients/GetWebSocketAddressServiceResponse.h"
#include "oslayer/Account.h"
#include "oslayer/Processes.h"
#include "oslayer/TcpTable.h"
#include "services/log/Logger.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>
#include <vector>

namespace Velmar {
namespace ThinSetup {

namespace {

QString imageOfProcess(oslayer::DWORD processId)
{
    const oslayer::ProcessHandle process =
        oslayer::OpenProcess(oslayer::PROCESS_QUERY_LIMITED_INFORMATION, false, processId);
    if (!process.isValid())
        return QString();
    char16_t buffer[4096];
    oslayer::DWORD size = sizeof buffer / sizeof buffer[0];
    if (!oslayer::QueryFullProcessImageNameW(process, 0, buffer, &size))
        return QString();
    return QString::fromUtf16(buffer, static_cast<int>(size));
}

// Whether every process that listens on 127.0.0.1:port runs the executable this process runs.
bool listenerRunsThisProgram(quint16 port)
{
    std::vector<pid_t> owners;
    if (!oslayer::GetLoopbackListenerProcessIds(port, owners))
        return false;
    const QString own = imageOfProcess(oslayer::GetCurrentProcessId());
    if (own.isEmpty())
        return false;
    for (const pid_t owner : owners)
        if (imageOfProcess(static_cast<oslayer::DWORD>(owner)) != own)
            return false;
    return true;
}

// The WebSocket port of an address of the form "ws://127.0.0.1:<port>/"; 0 for any other text.
quint16 loopbackWebSocketPort(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    const bool exact = url.isValid() && url.scheme() == QLatin1String("ws")
                       && url.host() == QHostAddress(QHostAddress::LocalHost).toString() && url.port() > 0
                       && url.path() == QLatin1String("/") && url.userInfo().isEmpty() && !url.hasQuery()
                       && !url.hasFragment();
    return exact ? static_cast<quint16>(url.port()) : 0;
}

// Only the first copy of this program may hear the elevated copy: a WebSocket address of another
// form, or a listener on either port that runs another program, gets no link.
bool isFirstCopysAddress(const QString& address, quint16 httpPort)
{
    const quint16 port = loopbackWebSocketPort(address);
    return port != 0 && listenerRunsThisProgram(httpPort) && listenerRunsThisProgram(port);
}

// The source file's bare name, whichever separator its path was written with.
QString bareFileName(const QString& file)
{
    const int last = std::max(file.lastIndexOf(QLatin1Char('\\')), file.lastIndexOf(QLatin1Char('/')));
    return file.mid(last + 1);
}

} // namespace

RemoteUIController::~RemoteUIController()
{
    if (mAddressResponse)
        mAddressResponse->deleteLater();
    if (mSocket && mSocket->isValid())
        mSocket->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

void RemoteUIController::startRemoteUI()
{
    LOG_EVENT << "Starting remote UI.";
    mAddressResponse = GetWebSocketAddressServiceClient::getWebSocketUrl(mFirstCopyPort);
    connect(mAddressResponse.data(), &Services::HttpServiceResponse::finished, this,
            &RemoteUIController::onGetWebSocketUrlComplete);
}

void RemoteUIController::onGetWebSocketUrlComplete()
{
    GetWebSocketAddressServiceResponse* response = mAddressResponse.data();
    mAddressResponse.clear();
    QString address;
    const bool answered = response && response->error() == Services::restErrorSuccess;
    if (answered)
        address = response->getWebSocketUrl();
    if (response)
        response->deleteLater();
    if (!answered || !isFirstCopysAddress(address, mFirstCopyPort)) {
        LOG_WARNING << "Unable to get Web Socket url.";
        return;
    }
    LOG_EVENT << "Got WebSocket URL: " << address;
    connectWebSocket(address);
}

void RemoteUIController::connectWebSocket(const QString& address)
{
    if (mSocket)
        return;
    mSocket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    connect(mSocket, &QWebSocket::connected, this, &RemoteUIController::onWebSocketConnected, Qt::QueuedConnection);
    mSocket->open(QUrl(address, QUrl::TolerantMode));
}

void RemoteUIController::onWebSocketConnected()
{
    LOG_EVENT << "Remote UI web socket connected.";
    emit remoteUIConnected();
}

void RemoteUIController::onReceivedInstallationProgress(ThinSetupInstallationProgress progress)
{
    send(QJsonObject {{QStringLiteral("type"), QStringLiteral("remote-ui-progress")},
                      {QStringLiteral("state"), progress.state},
                      {QStringLiteral("progress-type"), progress.progressType},
                      {QStringLiteral("value"), static_cast<double>(progress.value)}});
}

void RemoteUIController::onReceivedThinSetupController_error(ThinSetupError error)
{
    QJsonArray context;
    for (const ThinSetupErrorContext* entry : error.contexts)
        context.append(QJsonObject {{QStringLiteral("file"), bareFileName(entry->file)},
                                    {QStringLiteral("line"), entry->line},
                                    {QStringLiteral("function"), entry->function},
                                    {QStringLiteral("message"), entry->message}});
    send(QJsonObject {{QStringLiteral("type"), QStringLiteral("remote-setup-error")},
                      {QStringLiteral("etype"), error.type},
                      {QStringLiteral("ecode"), error.code},
                      {QStringLiteral("context"), context}});
}

void RemoteUIController::send(const QJsonObject& message)
{
    if (!mSocket || !mSocket->isValid())
        return;
    mSocket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Indented)));
}

void RemoteUIController::closeRemoteUI(int timeoutMs)
{
    if (!mSocket || !mSocket->isValid())
        return;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    connect(mSocket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    mSocket->close(QWebSocketProtocol::CloseCodeNormal, QString());
    if (mSocket->state() == QAbstractSocket::UnconnectedState)
        return;
    limit.start(timeoutMs);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace ThinSetup
} // namespace Velmar
