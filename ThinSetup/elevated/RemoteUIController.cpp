#include "ThinSetup/elevated/RemoteUIController.h"

#include "ThinSetup/services/RESTClients/GetWebSocketAddressServiceClient.h"
#include "ThinSetup/services/RESTClients/GetWebSocketAddressServiceResponse.h"
#include "oslayer/ProcessImage.h"
#include "oslayer/Processes.h"
#include "oslayer/RootVariable.h"
#include "oslayer/TcpTable.h"
#include "oslayer/Token.h"
#include "services/crypto/Sha256Stream.h"
#include "services/log/Logger.h"

#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>
#include <vector>

#include <unistd.h>

namespace Velmar {
namespace ThinSetup {

namespace {

// The size and SHA-256 of the executable a process runs: the program itself, wherever its file
// lies (the service starts its elevated copy from a copy of the file in a folder of root's).
struct ProgramBytes {
    qint64 size = -1;
    QByteArray sha256; // empty when the file could not be read, or when it was not digested
};

// The bytes of `pid`'s program; a file of another size than `size` (when given) is not digested.
ProgramBytes programBytesOf(pid_t pid, qint64 size = -1)
{
    ProgramBytes bytes;
    const oslayer::UniqueFd image = oslayer::OpenProcessImageFile(pid);
    QFile file;
    if (!image.isValid() || !file.open(image.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return bytes;
    bytes.size = file.size();
    if (size >= 0 && bytes.size != size)
        return bytes;
    Services::Sha256Stream digest;
    if (digest.addData(file))
        bytes.sha256 = digest.result();
    return bytes;
}

// The account whose first copy this copy reports to: the account it acts for (the launcher's or
// the service's requester), root for root's own run; -1 when the start names no account number.
uid_t firstCopysAccount()
{
    const uid_t requester = oslayer::RequestingAccount();
    if (requester == static_cast<uid_t>(-2))
        return static_cast<uid_t>(-1);
    return requester == static_cast<uid_t>(-1) ? 0 : requester;
}

// Whether every process that listens on 127.0.0.1:port is the first copy of this copy's account:
// it runs as that account, and the same bytes as the executable of this process, at whichever
// path. Another account's copy of this program hears nothing of what this copy does for its own.
bool listenerRunsThisProgram(quint16 port)
{
    std::vector<pid_t> owners;
    if (!oslayer::GetLoopbackListenerProcessIds(port, owners))
        return false;
    static const ProgramBytes own = programBytesOf(::getpid());
    const uid_t account = firstCopysAccount();
    if (own.sha256.isEmpty() || account == static_cast<uid_t>(-1))
        return false;
    for (const pid_t owner : owners) {
        // The handle holds the process: still alive after the reads, the id named no other since.
        const oslayer::ProcessHandle process =
            oslayer::OpenProcess(oslayer::PROCESS_QUERY_LIMITED_INFORMATION, false, static_cast<oslayer::DWORD>(owner));
        oslayer::TokenHandle token;
        if (!process.isValid() || !oslayer::OpenProcessToken(process, oslayer::TOKEN_QUERY, token)
            || token.uid() != account)
            return false;
        const ProgramBytes theirs = programBytesOf(owner, own.size);
        if (theirs.size != own.size || theirs.sha256 != own.sha256 || !process.isAlive())
            return false;
    }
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
// form, or a listener on either port that runs another program or as another account, gets no
// link.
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
