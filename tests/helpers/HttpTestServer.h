#pragma once
// A local HTTP or HTTPS server on 127.0.0.1 for tests: scripted routes, fault modes and a record of
// every request as the client sent it.
//
// Threading: each server runs an event loop on a thread of its own, so it answers whatever the
// test's thread is doing: a QNetworkAccessManager on the main thread waiting in QSignalSpy::wait or
// a QEventLoop, a synchronous caller that blocks its thread, or clients on several threads.
// Handlers run on the server thread; every other member may be called from any thread.
// HTTP/1.1 with keep-alive; requests on one connection are answered one after the other. Bodies
// given as a BodySource are produced as they go out, so a reply may be of any size (5 GiB and more)
// without being held in memory.

#include "helpers/TestCertificates.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace VelmarTest {

class HttpServerState;

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// Replaces every header of that name (compared without case) by one with the value; removeHeader
// drops them all.
void setHeader(HttpHeaders& headers, const QByteArray& name, const QByteArray& value);
void removeHeader(HttpHeaders& headers, const QByteArray& name);

// The deterministic content of the pattern source: every 8-byte block of it differs from its
// neighbours, so a byte delivered at the wrong offset shows.
char patternByte(qint64 offset);
QByteArray patternBytes(qint64 offset, int count);

// A body of `size` bytes produced piece by piece as it is sent: read(offset, maxBytes) returns up
// to maxBytes bytes from that offset (fewer, or none, only past the end of what it has).
struct BodySource {
    qint64 size = -1; // < 0: no source (the response's `body` is sent)
    std::function<QByteArray(qint64 offset, int maxBytes)> read;

    bool isSet() const { return size >= 0 && read != nullptr; }
    // `length` bytes from `first` of this source; a length past its end reads on into whatever
    // the source has there (a pattern has no end), which is how an excess reply is made.
    BodySource slice(qint64 first, qint64 length) const;

    static BodySource pattern(qint64 size);
    static BodySource bytes(const QByteArray& content);
    static BodySource file(const QString& path); // read at each piece; size as it is now
};

struct HttpRequest {
    QByteArray method;
    QByteArray target;  // path and query as sent
    QByteArray version; // "HTTP/1.1"
    HttpHeaders headers; // in the order sent, names in their original case
    QByteArray body;
    QHostAddress localAddress; // the server address that the client connected to
    int number = 0;            // 1 for the first request the server received, and so on

    QByteArray path() const; // target without the query
    // First value of a header, name compared without case; empty when absent.
    QByteArray header(const QByteArray& name) const;
};

// Holds back the responses that carry it until release() is called, from any thread. One latch may
// hold any number of responses; a response whose latch is already released goes out at once.
class ResponseLatch : public QObject {
    Q_OBJECT
public:
    void release();
    bool isReleased() const;

signals:
    void released();

private:
    mutable std::mutex m_mutex;
    bool m_released = false;
};

struct HttpResponse {
    int status = 200;
    // Sent as given. Content-Length (or Transfer-Encoding: chunked) is added unless present, and
    // "Connection: close" when the connection closes after this response.
    HttpHeaders headers;
    QByteArray body;
    BodySource source; // when set, the body is produced from it and `body` is not sent

    // Fault modes; they combine (a held response can be cut, a chunked one too).
    std::shared_ptr<ResponseLatch> latch; // answer only once released
    bool closeWithoutAnswer = false;      // close the connection instead of answering (Qt's
                                          // network access resends the request once on that)
    qint64 cutAfter = -1;                 // >= 0: send that many body bytes, then close (chunked:
                                          // inside the chunk that holds the cut)
    bool reset = false;                   // close (cutAfter, closeWithoutAnswer) with a TCP reset
    int chunkSize = 0;                    // > 0: chunked transfer coding in pieces of that size
                                          // (`body` only)
    int headerDelayMs = 0;                // wait that long before the status line
    qint64 bytesPerSecond = 0;            // > 0: send the body at about that rate
    bool noContentLength = false;         // send no Content-Length; the body ends with the close
    // >= 0 with a latch: send that many body bytes, then wait for `pauseLatch` before the rest.
    qint64 pauseAfter = -1;
    std::shared_ptr<ResponseLatch> pauseLatch;

    static HttpResponse redirect(int status, const QByteArray& location);
};

// Serves `content` honouring a single "Range: bytes=first-last", "first-" or "-suffix": 206 with
// Content-Range, 416 with "bytes */size" when it starts past the end, 200 with everything when the
// request has no Range header (or one this does not understand). Always "Accept-Ranges: bytes".
HttpResponse rangeResponse(const HttpRequest& request, const QByteArray& content);
// The same over a source (pattern or file), the body produced as it goes out.
HttpResponse rangeResponse(const HttpRequest& request, const BodySource& content);

// A handler answering with rangeResponse over `content`, then changed as a fault asks (a short or
// excess body, an ignored range, other headers).
std::function<HttpResponse(const HttpRequest&)> rangeHandler(const BodySource& content,
                                                             std::function<void(HttpResponse&)> change = {});

// A range handler over `content` whose bodies carry wrong bytes: each byte at one of `offsets` (of
// the content) is flipped (XOR 0xFF) in the first `times` answers whose body covers it; later
// answers carry it intact. Shared by every request the handler takes.
std::function<HttpResponse(const HttpRequest&)> corruptingRangeHandler(const BodySource& content,
                                                                       const QList<qint64>& offsets, int times);

// A handler that gives the first answers in turn, one per request it takes, and then hands every
// later request to `then` ("503 twice, then normal"). Safe to call from the server thread only,
// as handlers are.
std::function<HttpResponse(const HttpRequest&)> scripted(QList<HttpResponse> first,
                                                         std::function<HttpResponse(const HttpRequest&)> then);

class HttpTestServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    // What one client can make the server hold: a longer request head gets 431, a longer body 413;
    // both close the connection after the answer.
    static constexpr int kMaxHeadBytes = 64 * 1024;
    static constexpr int kMaxBodyBytes = 16 * 1024 * 1024;

    HttpTestServer();                                     // plain HTTP
    explicit HttpTestServer(const TestCertificate& leaf); // HTTPS presenting `leaf`
    // Listens on every address given (all on loopback: 127.0.0.1, 127.0.0.2, ::1, ...) on one port;
    // a null leaf serves plain HTTP.
    HttpTestServer(const TestCertificate& leaf, const QList<QHostAddress>& addresses);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    bool isListening() const;
    quint16 port() const;
    // "http://127.0.0.1:<port><pathAndQuery>" (https for a TLS server). To check a certificate
    // against another name without leaving 127.0.0.1, use QSslSocket::setPeerVerifyName.
    QUrl url(const QString& pathAndQuery = QStringLiteral("/")) const;
    // The same with another host text (an address it listens on, or "localhost").
    QUrl url(const QString& pathAndQuery, const QString& host) const;

    // A route answers one method (empty: any) and path (the query is not compared). An exact route
    // wins over a prefix route, a longer prefix over a shorter one; registering the same route again
    // replaces its answer. Requests no route takes get 404.
    void route(const QByteArray& method, const QByteArray& path, Handler handler);
    void route(const QByteArray& method, const QByteArray& path, const HttpResponse& response);
    void routePrefix(const QByteArray& method, const QByteArray& prefix, Handler handler);

    // The waits below end as soon as what they wait for holds; their default bound only guards
    // against a hang, wide enough for a loaded machine.
    static constexpr int kWaitMs = 60000;

    // Every request received so far, in arrival order (also unrouted and held ones).
    QList<HttpRequest> requests() const;
    int requestCount() const;
    // Requests answered by the route registered with this method and path.
    int hits(const QByteArray& method, const QByteArray& path) const;
    // Runs the calling thread's event loop until `count` requests have arrived; false on timeout.
    bool waitForRequests(int count, int timeoutMs = kWaitMs) const;
    // Body bytes written for the request of that number (HttpRequest::number), so far.
    qint64 bytesSent(int requestNumber) const;
    // Body bytes written for every request so far.
    qint64 totalBytesSent() const;
    // Blocks the calling thread (its events do not run) until at least `count` body bytes have been
    // written in all; false on timeout. For clients on other threads or in other processes.
    bool waitForBytesSent(qint64 count, int timeoutMs = kWaitMs) const;
    // The most requests that were being answered at one time (taken, their answer not yet
    // written out or abandoned).
    int maxInFlight() const;
    // Runs the calling thread's event loop until at most `count` of the connections the server
    // accepted are still open; false on timeout.
    bool waitForOpenConnectionsAtMost(int count, int timeoutMs = kWaitMs) const;
    // The same until every connection still open comes from one of `clientPorts` (the clients'
    // own ports, as openConnectionPorts() gave them).
    bool waitForOpenConnectionsOnlyFrom(const QList<quint16>& clientPorts, int timeoutMs = kWaitMs) const;
    int openConnections() const;
    // The client's port of each connection still open.
    QList<quint16> openConnectionPorts() const;

    // A port on 127.0.0.1 that nothing listens on: taken from the kernel and given back.
    static quint16 closedPort();

private:
    bool waitForOpenConnections(const std::function<bool(const QList<quint16>&)>& done, int timeoutMs) const;
    void addRoute(const QByteArray& method, const QByteArray& path, bool prefix, Handler handler);

    std::unique_ptr<HttpServerState> m_state; // routes and record, shared with the server thread
    std::thread m_thread;
};

} // namespace VelmarTest
