#include "LocalHost/HttpRequestParser.h"

#include "LocalHost/IService.h"
#include "services/common/HttpDate.h"

#include <QStringList>

namespace Velmar {
namespace Sdk {
namespace LocalHost {

QString reasonPhraseFor(int status)
{
    switch (status) {
    case 200: return QStringLiteral("OK");
    case 202: return QStringLiteral("ACCEPTED");
    case 204: return QStringLiteral("NO CONTENT");
    case 206: return QStringLiteral("PARTIAL CONTENT");
    case 301: return QStringLiteral("MOVED PERMANENTLY");
    case 302: return QStringLiteral("FOUND");
    case 304: return QStringLiteral("NOT MODIFIED");
    case 400: return QStringLiteral("BAD REQUEST");
    case 403: return QStringLiteral("FORBIDDEN");
    case 404: return QStringLiteral("NOT FOUND");
    case 405: return QStringLiteral("METHOD NOT ALLOWED");
    case 408: return QStringLiteral("REQUEST TIMEOUT");
    case 409: return QStringLiteral("CONFLICT");
    case 413: return QStringLiteral("REQUEST ENTITY TOO LARGE");
    case 416: return QStringLiteral("REQUESTED RANGE NOT SATISFIABLE");
    case 500: return QStringLiteral("INTERNAL SERVER ERROR");
    case 501: return QStringLiteral("NOT IMPLEMENTED");
    case 505: return QStringLiteral("HTTP VERSION NOT SUPPORTED");
    default: return QStringLiteral("UNKNOWN");
    }
}

bool readRequestLine(const QByteArray& buffer, qint64& pos, QString& line)
{
    if (pos < 0 || pos >= buffer.size())
        return false;
    const int end = buffer.indexOf('\n', int(pos));
    if (end < 0)
        return false;
    line = QString::fromUtf8(buffer.constData() + pos, end - int(pos)).trimmed();
    pos = end + 1;
    return true;
}

bool parseRequestLine(const QString& line, RequestInfo& request, QString& version)
{
    const QStringList parts = line.split(QLatin1Char(' '));
    if (parts.size() != 3)
        return false;
    request.method = parts[0].trimmed();
    request.url = QUrl(parts[1].trimmed(), QUrl::TolerantMode);
    version = parts[2].trimmed();
    return true;
}

bool isVersionSupported(const QString& version)
{
    const QStringList word = version.split(QLatin1Char('/'));
    if (word.size() != 2)
        return false;
    const QStringList numbers = word[1].split(QLatin1Char('.'));
    if (numbers.size() != 2)
        return false;
    bool majorOk = false;
    bool minorOk = false;
    const int major = numbers[0].toInt(&majorOk, 10);
    const int minor = numbers[1].toInt(&minorOk, 10);
    if (!majorOk || !minorOk)
        return false;
    return major > 1 || (major == 1 && minor > 0);
}

void parseHeaderLine(const QString& line, RequestInfo& request)
{
    const int colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        const QString whole = line.trimmed();
        request.headers.insert(whole.toLower(), whole);
        return;
    }
    request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
}

int routeStatus(const QString& method, IService* service)
{
    if (!service)
        return 404;
    if (service->method.compare(method, Qt::CaseInsensitive) == 0)
        return 200;
    if (method.compare(QLatin1String("GET"), Qt::CaseInsensitive) == 0
        || method.compare(QLatin1String("POST"), Qt::CaseInsensitive) == 0)
        return 405;
    return 501;
}

QByteArray responseHead(const ResponseInfo& response, const QString& allowedRequester, const QDateTime& nowUtc)
{
    const bool withoutBody = response.status == 204 || response.status == 304;
    QMap<QString, QString> headers = response.headers;
    headers.insert(QStringLiteral("Server"), QStringLiteral("VelmarClient-LocalHost"));
    headers.insert(QStringLiteral("Access-Control-Allow-Origin"), allowedRequester);
    if (!withoutBody) {
        const qint64 length = response.bodyDevice ? response.bodyDevice->size() : response.body.size();
        headers.insert(QStringLiteral("Content-Length"), QString::number(length));
    }
    const QString date = Services::httpDate(nowUtc);
    const std::pair<const char*, QString> defaults[] = {
        { "Connection", QStringLiteral("close") },
        { "Date", date },
        { "Cache-Control", QStringLiteral("no-cache") },
        { "Content-Type", QStringLiteral("text/plain") },
    };
    for (const auto& entry : defaults) {
        const QString name = QLatin1String(entry.first);
        if (!headers.contains(name))
            headers.insert(name, entry.second);
    }

    QString head = QStringLiteral("%1 %2 %3\r\n")
                       .arg(QStringLiteral("HTTP/%1.%2").arg(1).arg(1))
                       .arg(response.status)
                       .arg(reasonPhraseFor(response.status));
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (!it.value().isEmpty())
            head += QStringLiteral("%1: %2\r\n").arg(it.key(), it.value());
    }
    head += QStringLiteral("\r\n");
    return head.toUtf8();
}

RequestParser::Step RequestParser::run(const QByteArray& buffer, const ServiceLookUp& findService)
{
    for (;;) {
        switch (m_state) {
        case RequestLine:
            if (!runRequestLine(buffer, findService))
                return m_state == Done ? Step::Answer : Step::Wait;
            break;
        case Headers:
            if (!runHeaders(buffer))
                return Step::Answer;
            break;
        case StatusDecision:
            if (m_status != 200) {
                m_state = Done;
                return Step::Answer;
            }
            m_state = Dispatch;
            break;
        case Dispatch:
            return Step::Dispatch;
        case Done:
            return Step::Wait;
        }
    }
}

// False while waiting for the line, or (state Done) when the line is malformed.
bool RequestParser::runRequestLine(const QByteArray& buffer, const ServiceLookUp& findService)
{
    QString line;
    if (!readRequestLine(buffer, m_position, line))
        return false;
    QString version;
    if (!parseRequestLine(line, m_request, version)) {
        m_status = 400;
        m_state = Done;
        return false;
    }
    if (!isVersionSupported(version)) {
        m_status = 505;
    } else {
        m_service = findService ? findService(m_request.url.path(QUrl::FullyDecoded)) : nullptr;
        m_status = routeStatus(m_request.method, m_service);
    }
    m_state = Headers;
    return true;
}

// The header block must be complete in the buffer: a cut block is answered 400 at once.
bool RequestParser::runHeaders(const QByteArray& buffer)
{
    QString line;
    while (readRequestLine(buffer, m_position, line)) {
        if (line.isEmpty()) {
            m_state = StatusDecision;
            return true;
        }
        parseHeaderLine(line, m_request);
    }
    m_status = 400;
    m_state = Done;
    return false;
}

} // namespace LocalHost
} // namespace Sdk
} // namespace Velmar
