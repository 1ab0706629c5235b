#pragma once
// A local HTTP or HTTPS server on 127.0.0.1 for tests: scripted routes, fault modes and a record of
// every request as the client sent it.
//
// Threading: each server runs an event loop on a thread of its own, so it answers whatever the
// test's thread is doing: a QNetworkAccessManager on the main thread waiting in QSignalSpy::wait or
// a QEventLoop, a synchronous caller that blocks its thread, or clients on several threads.
// Handlers run on the server thread; every other member may be called from any thread.
// HTTP/1.1 with keep-alive; requests on one connection are answered one after the other.

#include "support/TestCertificates.h"

#include <QByteArray>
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

struct HttpRequest {
    QByteArray method;
    QByteArray target;  // path and query as sent
    QByteArray version; // "HTTP/1.1"
    HttpHeaders headers; // in the order sent, names in their original case
    QByteArray body;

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

    // Fault modes; they combine (a held response can be cut, a chunked one too).
    std::shared_ptr<ResponseLatch> latch; // answer only once released
    bool closeWithoutAnswer = false;      // close the connection instead of answering (Qt's
                                          // network access resends the request once on that)
    int cutAfter = -1;                    // >= 0: send that many body bytes, then close (chunked:
                                          // inside the chunk that holds the cut)
    int chunkSize = 0;                    // > 0: chunked transfer coding in pieces of that size

    static HttpResponse redirect(int status, const QByteArray& location);
};

// Serves `content` honouring a single "Range: bytes=first-last", "first-" or "-suffix": 206 with
// Content-Range, 416 with "bytes */size" when it starts past the end, 200 with everything when the
// request has no Range header (or one this does not understand). Always "Accept-Ranges: bytes".
HttpResponse rangeResponse(const HttpRequest& request, const QByteArray& content);

class HttpTestServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    // What one client can make the server hold: a longer request head gets 431, a longer body 413;
    // both close the connection after the answer.
    static constexpr int kMaxHeadBytes = 64 * 1024;
    static constexpr int kMaxBodyBytes = 16 * 1024 * 1024;

    HttpTestServer();                                     // plain HTTP
    explicit HttpTestServer(const TestCertificate& leaf); // HTTPS presenting `leaf`
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    bool isListening() const;
    quint16 port() const;
    // "http://127.0.0.1:<port><pathAndQuery>" (https for a TLS server). To check a certificate
    // against another name without leaving 127.0.0.1, use QSslSocket::setPeerVerifyName.
    QUrl url(const QString& pathAndQuery = QStringLiteral("/")) const;

    // A route answers one method (empty: any) and path (the query is not compared). An exact route
    // wins over a prefix route, a longer prefix over a shorter one; registering the same route again
    // replaces its answer. Requests no route takes get 404.
    void route(const QByteArray& method, const QByteArray& path, Handler handler);
    void route(const QByteArray& method, const QByteArray& path, const HttpResponse& response);
    void routePrefix(const QByteArray& method, const QByteArray& prefix, Handler handler);

    // Every request received so far, in arrival order (also unrouted and held ones).
    QList<HttpRequest> requests() const;
    int requestCount() const;
    // Requests answered by the route registered with this method and path.
    int hits(const QByteArray& method, const QByteArray& path) const;
    // Runs the calling thread's event loop until `count` requests have arrived; false on timeout.
    bool waitForRequests(int count, int timeoutMs = 10000) const;

    // A port on 127.0.0.1 that nothing listens on: taken from the kernel and given back.
    static quint16 closedPort();

private:
    void addRoute(const QByteArray& method, const QByteArray& path, bool prefix, Handler handler);

    std::unique_ptr<HttpServerState> m_state; // routes and record, shared with the server thread
    std::thread m_thread;
};

} // namespace VelmarTest
