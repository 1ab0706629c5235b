#pragma once
// The steps that turn the bytes of one connection into a request: each works on the buffer alone,
// so that they run (and are fuzzed) without a socket.

#include "LocalHost/RequestInfo.h"
#include "LocalHost/ResponseInfo.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>

namespace Velmar {
namespace Sdk {
namespace LocalHost {

class IService;

// A request may hold this many bytes in all.
constexpr int kMaxRequestBytes = 4096;

// The reason phrase of an HTTP status; "UNKNOWN" for codes the server never sends.
QString reasonPhraseFor(int status);

// Reads the complete ("\n"-terminated) line at `pos`, trimmed, and moves `pos` past it; false
// (nothing moved) when no complete line is buffered.
bool readRequestLine(const QByteArray& buffer, qint64& pos, QString& line);

// Splits the request line at single blanks into method, URL and version; false unless there are
// exactly three parts.
bool parseRequestLine(const QString& line, RequestInfo& request, QString& version);

// True for "<word>/<major>.<minor>" at 1.1 or later.
bool isVersionSupported(const QString& version);

// One header line into the request's headers (name in lower case, value trimmed).
void parseHeaderLine(const QString& line, RequestInfo& request);

// The status a routed request starts with: 404 without a service, 405 or 501 for a method that
// the service does not answer, else 200.
int routeStatus(const QString& method, IService* service);

// The status line and headers of a response (UTF-8), ending with the blank line.
QByteArray responseHead(const ResponseInfo& response, const QString& allowedRequester, const QDateTime& nowUtc);

// The request parse of one connection, fed the connection's whole buffer after every arrival.
class RequestParser {
public:
    enum State { RequestLine = 0, Headers = 1, StatusDecision = 2, Dispatch = 3, Done = 4 };
    enum class Step { Wait, Answer, Dispatch };
    using ServiceLookUp = std::function<IService*(const QString& path)>;

    // Runs the steps until one waits, an answer is due (status()) or the request is ready to be
    // dispatched to service().
    Step run(const QByteArray& buffer, const ServiceLookUp& findService);

    // Once answered, nothing more is parsed.
    void finish() { m_state = Done; }

    State state() const { return m_state; }
    int status() const { return m_status; }
    IService* service() const { return m_service; }
    const RequestInfo& request() const { return m_request; }
    qint64 position() const { return m_position; }

private:
    bool runRequestLine(const QByteArray& buffer, const ServiceLookUp& findService);
    bool runHeaders(const QByteArray& buffer);

    State m_state = RequestLine;
    RequestInfo m_request;
    qint64 m_position = 0;
    int m_status = 200;
    IService* m_service = nullptr;
};

} // namespace LocalHost
} // namespace Sdk
} // namespace Velmar
