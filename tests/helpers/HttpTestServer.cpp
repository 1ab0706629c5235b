#include "helpers/HttpTestServer.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMap>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <thread>
#include <vector>

#include <sys/socket.h>

namespace VelmarTest {

namespace {

constexpr int kMaxHeadBytes = HttpTestServer::kMaxHeadBytes;
constexpr int kMaxBodyBytes = HttpTestServer::kMaxBodyBytes;
constexpr int kMaxBufferedBytes = kMaxHeadBytes + kMaxBodyBytes;

bool equalsNoCase(const QByteArray& a, const QByteArray& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The first header of that name (compared without case), or null.
const QPair<QByteArray, QByteArray>* findHeader(const HttpHeaders& headers, const QByteArray& name)
{
    for (const auto& h : headers)
        if (equalsNoCase(h.first, name))
            return &h;
    return nullptr;
}

bool hasHeader(const HttpHeaders& headers, const QByteArray& name)
{
    return findHeader(headers, name) != nullptr;
}

QByteArray headerValue(const HttpHeaders& headers, const QByteArray& name)
{
    const auto* h = findHeader(headers, name);
    return h ? h->second : QByteArray();
}

bool hasToken(const QByteArray& list, const QByteArray& token)
{
    for (const QByteArray& item : list.split(','))
        if (equalsNoCase(item.trimmed(), token))
            return true;
    return false;
}

bool allDigits(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Content Too Large";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

struct ParseResult {
    enum State { Incomplete, Complete, Invalid } state = Incomplete;
    int consumed = 0;    // Complete: bytes of the buffer that made the request
    int errorStatus = 0; // Invalid: what to answer before closing
};

ParseResult invalid(int status)
{
    return { ParseResult::Invalid, 0, status };
}

bool parseRequestLine(const QByteArray& line, HttpRequest& out)
{
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty() || !parts[2].startsWith("HTTP/1."))
        return false;
    out.method = parts[0];
    out.target = parts[1];
    out.version = parts[2];
    return true;
}

// Header fields up to the blank line; returns 0 or the status that rejects them.
int parseHeaderFields(const QList<QByteArray>& lines, HttpRequest& out)
{
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const int colon = line.indexOf(':');
        // Folded continuation lines are obsolete; a name never holds white space.
        if (colon <= 0 || line.left(colon).contains(' ') || line.left(colon).contains('\t'))
            return 400;
        out.headers.append({ line.left(colon), line.mid(colon + 1).trimmed() });
    }
    return 0;
}

// The Content-Length of a request, or -1 with `status` set when it cannot be accepted.
qint64 bodyLength(const HttpRequest& request, int& status)
{
    if (hasHeader(request.headers, "Transfer-Encoding")) {
        status = 501; // clients of these tests send sized bodies
        return -1;
    }
    QByteArray length;
    for (const auto& h : request.headers) {
        if (!equalsNoCase(h.first, "Content-Length"))
            continue;
        if (!allDigits(h.second) || h.second.size() > 12 || (!length.isNull() && length != h.second)) {
            status = 400;
            return -1;
        }
        length = h.second;
    }
    const qint64 n = length.isNull() ? 0 : length.toLongLong();
    if (n > kMaxBodyBytes) {
        status = 413;
        return -1;
    }
    return n;
}

// One request from the front of `buffer`.
ParseResult parseRequest(const QByteArray& buffer, HttpRequest& out)
{
    const int headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return buffer.size() > kMaxHeadBytes ? invalid(431) : ParseResult {};
    if (headEnd > kMaxHeadBytes)
        return invalid(431);
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    QList<QByteArray> trimmed;
    for (const QByteArray& line : lines)
        trimmed.append(line.endsWith('\r') ? line.chopped(1) : line);
    if (!parseRequestLine(trimmed.first(), out))
        return invalid(400);
    if (const int status = parseHeaderFields(trimmed, out))
        return invalid(status);
    int status = 0;
    const qint64 length = bodyLength(out, status);
    if (length < 0)
        return invalid(status);
    const int total = headEnd + 4 + static_cast<int>(length);
    if (buffer.size() < total)
        return {};
    out.body = buffer.mid(headEnd + 4, static_cast<int>(length));
    return { ParseResult::Complete, total, 0 };
}

bool keepsAlive(const HttpRequest& request)
{
    const QByteArray connection = request.header("Connection");
    if (request.version == "HTTP/1.0")
        return hasToken(connection, "keep-alive");
    return !hasToken(connection, "close");
}

// The body in chunks of `chunkSize`; with `cutAfter` >= 0 the output stops after that many body
// bytes, inside the chunk that announced them, so that a client sees the body end short.
QByteArray chunked(const QByteArray& body, int chunkSize, int cutAfter)
{
    QByteArray out;
    for (int at = 0; at < body.size(); at += chunkSize) {
        const QByteArray piece = body.mid(at, chunkSize);
        out += QByteArray::number(piece.size(), 16) + "\r\n";
        if (cutAfter >= 0 && at + piece.size() > cutAfter)
            return out + piece.left(cutAfter - at);
        out += piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

enum class ByteRange { None, Satisfiable, Unsatisfiable };

// One "bytes=first-last", "bytes=first-" or "bytes=-suffix" against a body of `size` bytes; anything
// else (several ranges, other units, garbage) is None, which a server may answer with the whole body.
ByteRange parseByteRange(const QByteArray& header, qint64 size, qint64& first, qint64& last)
{
    const QByteArray value = header.trimmed();
    if (!value.startsWith("bytes="))
        return ByteRange::None;
    const QList<QByteArray> bounds = value.mid(6).split('-');
    if (bounds.size() != 2 || bounds[0].size() > 18 || bounds[1].size() > 18)
        return ByteRange::None;
    const QByteArray& from = bounds[0];
    const QByteArray& to = bounds[1];
    if (from.isEmpty() && allDigits(to)) { // the last `to` bytes
        const qint64 suffix = to.toLongLong();
        if (suffix == 0 || size == 0)
            return ByteRange::Unsatisfiable;
        first = qMax<qint64>(0, size - suffix);
        last = size - 1;
        return ByteRange::Satisfiable;
    }
    if (!allDigits(from) || (!to.isEmpty() && !allDigits(to)))
        return ByteRange::None;
    first = from.toLongLong();
    last = to.isEmpty() ? size - 1 : qMin(to.toLongLong(), size - 1);
    if (!to.isEmpty() && to.toLongLong() < first)
        return ByteRange::None;
    return first < size ? ByteRange::Satisfiable : ByteRange::Unsatisfiable;
}

} // namespace

// ---- requests, responses, latch ----------------------------------------------------------------

QByteArray HttpRequest::path() const
{
    const int query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

QByteArray HttpRequest::header(const QByteArray& name) const
{
    return headerValue(headers, name);
}

void ResponseLatch::release()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_released)
            return;
        m_released = true;
    }
    emit released();
}

bool ResponseLatch::isReleased() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_released;
}

HttpResponse HttpResponse::redirect(int status, const QByteArray& location)
{
    HttpResponse response;
    response.status = status;
    response.headers = { { "Location", location } };
    return response;
}

void setHeader(HttpHeaders& headers, const QByteArray& name, const QByteArray& value)
{
    removeHeader(headers, name);
    headers.append({ name, value });
}

void removeHeader(HttpHeaders& headers, const QByteArray& name)
{
    for (int i = headers.size() - 1; i >= 0; --i)
        if (equalsNoCase(headers[i].first, name))
            headers.removeAt(i);
}

namespace {

// One 64-bit value per 8-byte block of the pattern (a SplitMix64 step of the block index).
quint64 patternBlock(quint64 block)
{
    quint64 z = block + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace

char patternByte(qint64 offset)
{
    return static_cast<char>(patternBlock(static_cast<quint64>(offset) >> 3) >> (8 * (offset & 7)));
}

QByteArray patternBytes(qint64 offset, int count)
{
    QByteArray out(qMax(0, count), Qt::Uninitialized);
    char* at = out.data();
    qint64 pos = offset;
    const qint64 end = offset + out.size();
    while (pos < end) {
        const quint64 value = patternBlock(static_cast<quint64>(pos) >> 3);
        for (int i = static_cast<int>(pos & 7); i < 8 && pos < end; ++i, ++pos)
            *at++ = static_cast<char>(value >> (8 * i));
    }
    return out;
}

BodySource BodySource::slice(qint64 first, qint64 length) const
{
    BodySource out;
    out.size = qMax<qint64>(0, length);
    const auto inner = read;
    out.read = [inner, first](qint64 offset, int maxBytes) { return inner(first + offset, maxBytes); };
    return out;
}

BodySource BodySource::pattern(qint64 size)
{
    BodySource out;
    out.size = size;
    out.read = [](qint64 offset, int maxBytes) { return patternBytes(offset, maxBytes); };
    return out;
}

BodySource BodySource::bytes(const QByteArray& content)
{
    BodySource out;
    out.size = content.size();
    out.read = [content](qint64 offset, int maxBytes) {
        return offset >= content.size() ? QByteArray() : content.mid(static_cast<int>(offset), maxBytes);
    };
    return out;
}

BodySource BodySource::file(const QString& path)
{
    BodySource out;
    out.size = QFileInfo(path).size();
    out.read = [path](qint64 offset, int maxBytes) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
            return QByteArray();
        return file.read(maxBytes);
    };
    return out;
}

std::function<HttpResponse(const HttpRequest&)> scripted(QList<HttpResponse> first,
                                                         std::function<HttpResponse(const HttpRequest&)> then)
{
    auto taken = std::make_shared<int>(0);
    return [first, then, taken](const HttpRequest& request) {
        const int index = (*taken)++;
        return index < first.size() ? first[index] : then(request);
    };
}

HttpResponse rangeResponse(const HttpRequest& request, const BodySource& content)
{
    HttpResponse response;
    response.headers = { { "Accept-Ranges", "bytes" } };
    const qint64 size = content.size;
    qint64 first = 0;
    qint64 last = 0;
    switch (parseByteRange(request.header("Range"), size, first, last)) {
    case ByteRange::None:
        response.source = content;
        break;
    case ByteRange::Unsatisfiable:
        response.status = 416;
        response.headers.append({ "Content-Range", "bytes */" + QByteArray::number(size) });
        break;
    case ByteRange::Satisfiable:
        response.status = 206;
        response.headers.append({ "Content-Range", "bytes " + QByteArray::number(first) + "-"
                                                       + QByteArray::number(last) + "/" + QByteArray::number(size) });
        response.source = content.slice(first, last - first + 1);
        break;
    }
    return response;
}

HttpResponse rangeResponse(const HttpRequest& request, const QByteArray& content)
{
    HttpResponse response = rangeResponse(request, BodySource::bytes(content));
    if (response.source.isSet()) {
        response.body = response.source.read(0, static_cast<int>(response.source.size));
        response.source = {};
    }
    return response;
}

std::function<HttpResponse(const HttpRequest&)> rangeHandler(const BodySource& content,
                                                             std::function<void(HttpResponse&)> change)
{
    return [content, change](const HttpRequest& request) {
        HttpResponse response = rangeResponse(request, content);
        if (change)
            change(response);
        return response;
    };
}

std::function<HttpResponse(const HttpRequest&)> corruptingRangeHandler(const BodySource& content,
                                                                       const QList<qint64>& offsets, int times)
{
    // How many more answers covering each offset are to carry it flipped; touched on the server
    // thread only, as handlers are.
    auto left = std::make_shared<QMap<qint64, int>>();
    for (qint64 offset : offsets)
        left->insert(offset, times);
    return [content, left](const HttpRequest& request) {
        HttpResponse response = rangeResponse(request, content);
        if (!response.source.isSet())
            return response;
        qint64 first = 0; // a 200 carries the content from its start
        for (const auto& header : response.headers) {
            if (header.first.compare("Content-Range", Qt::CaseInsensitive) == 0 && header.second.startsWith("bytes "))
                first = header.second.mid(6, header.second.indexOf('-') - 6).toLongLong();
        }
        const qint64 end = first + response.source.size;
        QList<qint64> flips; // relative to the body
        for (auto it = left->begin(); it != left->end(); ++it) {
            if (it.value() > 0 && it.key() >= first && it.key() < end) {
                --it.value();
                flips.append(it.key() - first);
            }
        }
        if (flips.isEmpty())
            return response;
        const auto read = response.source.read;
        response.source.read = [read, flips](qint64 offset, int maxBytes) {
            QByteArray piece = read(offset, maxBytes);
            for (qint64 flip : flips) {
                const qint64 at = flip - offset;
                if (at >= 0 && at < piece.size())
                    piece[static_cast<int>(at)] = static_cast<char>(piece[static_cast<int>(at)] ^ 0xFF);
            }
            return piece;
        };
        return response;
    };
}

// ---- state shared between the test's threads and the server thread ----------------------------

class HttpServerState {
public:
    struct Route {
        QByteArray method;
        QByteArray path;
        bool prefix = false;
        HttpTestServer::Handler handler;
        int hits = 0;
    };

    // Set before the server thread starts, read-only afterwards.
    bool tls = false;
    TestCertificate leaf;

    QList<QHostAddress> addresses;

    mutable std::mutex mutex;
    std::condition_variable startedCondition;
    bool started = false;     // the thread has tried to listen
    bool listening = false;
    quint16 port = 0;
    QObject* listener = nullptr; // both live on the server thread while it runs
    QEventLoop* loop = nullptr;
    std::vector<Route> routes;
    QList<HttpRequest> requests;
    QVector<qint64> sent; // body bytes written, by request number - 1
    qint64 totalSent = 0;
    std::condition_variable sentCondition;
    int inFlight = 0;
    int maxInFlight = 0;
    QList<quint16> openPorts; // the client port of each open connection

    // Records the request (numbering it) and picks the handler of the route that takes it.
    HttpTestServer::Handler take(HttpRequest& request)
    {
        std::lock_guard<std::mutex> lock(mutex);
        request.number = requests.size() + 1;
        requests.append(request);
        sent.append(0);
        maxInFlight = qMax(maxInFlight, ++inFlight);
        Route* best = nullptr;
        const QByteArray path = request.path();
        for (Route& r : routes) {
            if (!r.method.isEmpty() && r.method != request.method)
                continue;
            if (!r.prefix && r.path == path) {
                best = &r;
                break;
            }
            if (r.prefix && path.startsWith(r.path) && (!best || r.path.size() > best->path.size()))
                best = &r;
        }
        if (!best)
            return {};
        ++best->hits;
        return best->handler;
    }

    void answered()
    {
        std::lock_guard<std::mutex> lock(mutex);
        --inFlight;
    }

    void addSent(int number, qint64 bytes)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (number > 0)
            sent[number - 1] += bytes;
        totalSent += bytes;
        sentCondition.notify_all();
    }

    void connectionOpened(quint16 clientPort)
    {
        std::lock_guard<std::mutex> lock(mutex);
        openPorts.append(clientPort);
    }

    void connectionClosed(quint16 clientPort)
    {
        std::lock_guard<std::mutex> lock(mutex);
        openPorts.removeOne(clientPort);
    }
};

// ---- the server thread's objects --------------------------------------------------------------

namespace {

// Events of the whole server, for the waits of the test's threads.
class ServerEvents : public QObject {
    Q_OBJECT
signals:
    void recorded();          // a request has been added to the record
    void connectionClosed();
};

class Listener : public QTcpServer {
    Q_OBJECT
public:
    Listener(HttpServerState& state, ServerEvents& events) : m_state(state), m_events(events)
    {
        if (state.tls) {
            m_certificate = state.leaf.certificate();
            m_key = state.leaf.key();
        }
    }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    HttpServerState& m_state;
    ServerEvents& m_events;
    QSslCertificate m_certificate;
    QSslKey m_key;
};

// One client connection: reads requests one at a time and answers each before the next. A body
// goes out in pieces as the socket takes them, at a set rate when asked.
class Connection : public QObject {
    Q_OBJECT
public:
    static constexpr int kPieceBytes = 64 * 1024;
    static constexpr qint64 kMaxQueuedBytes = 256 * 1024;
    static constexpr int kThrottleTickMs = 10;

    Connection(QTcpSocket* socket, QObject* parent, HttpServerState& state, ServerEvents& events)
        : QObject(parent), m_socket(socket), m_state(state), m_events(events), m_clientPort(socket->peerPort())
    {
        socket->setParent(this);
        m_state.connectionOpened(m_clientPort);
        connect(socket, &QTcpSocket::readyRead, this, &Connection::onReadyRead);
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        connect(socket, &QTcpSocket::bytesWritten, this, &Connection::pump);
        m_throttle.setInterval(kThrottleTickMs);
        connect(&m_throttle, &QTimer::timeout, this, &Connection::onThrottleTick);
    }

    ~Connection() override
    {
        // A held response's latch is disconnected while the response still keeps it alive: the
        // base destructor would otherwise reach it after the member let it go, when the last
        // reference, on another thread, may already have deleted it.
        if (m_held && m_held->latch)
            disconnect(m_held->latch.get(), nullptr, this, nullptr);
        if (m_out && m_out->pauseLatch)
            disconnect(m_out->pauseLatch.get(), nullptr, this, nullptr);
        if (m_answering)
            m_state.answered();
        m_state.connectionClosed(m_clientPort);
        emit m_events.connectionClosed();
    }

private:
    struct Outgoing {
        BodySource source;
        qint64 pos = 0;
        qint64 end = 0;
        int number = 0;
        qint64 bytesPerSecond = 0;
        bool closeAfter = false;
        bool reset = false; // end with a reset instead of a close
        qint64 pauseAt = -1; // the body waits there for pauseLatch
        std::shared_ptr<ResponseLatch> pauseLatch;
        bool pauseWaiting = false;
    };

    bool busy() const { return m_held || m_delayed || m_out || m_closing; }

    void onReadyRead()
    {
        m_buffer += m_socket->readAll();
        if (m_buffer.size() > kMaxBufferedBytes) {
            m_socket->abort();
            deleteLater();
            return;
        }
        processBuffer();
    }

    void processBuffer()
    {
        while (!busy()) {
            HttpRequest request;
            const ParseResult parsed = parseRequest(m_buffer, request);
            if (parsed.state == ParseResult::Incomplete)
                return;
            if (parsed.state == ParseResult::Invalid) {
                m_keepAlive = false;
                m_number = 0;
                HttpResponse error;
                error.status = parsed.errorStatus;
                send(error);
                return;
            }
            m_buffer.remove(0, parsed.consumed);
            m_keepAlive = keepsAlive(request);
            m_headOnly = request.method == "HEAD";
            request.localAddress = m_socket->localAddress();
            HttpResponse response = answer(request);
            m_number = request.number;
            if (response.latch && hold(response))
                return;
            send(response);
        }
    }

    HttpResponse answer(HttpRequest& request)
    {
        const HttpTestServer::Handler handler = m_state.take(request);
        m_answering = true;
        emit m_events.recorded();
        if (handler)
            return handler(request);
        HttpResponse notFound;
        notFound.status = 404;
        notFound.body = "no route for " + request.path();
        return notFound;
    }

    void doneAnswering()
    {
        if (m_answering)
            m_state.answered();
        m_answering = false;
    }

    // Keeps (takes) the response until its latch is released; false, leaving it, when it already is.
    bool hold(HttpResponse& response)
    {
        // Connect before looking, so that a release in between is not lost. Queued even on this
        // thread, so that a handler releasing its own latch does not re-enter processBuffer().
        // By name: a functor connection's slot object is shared with the releasing thread through
        // reference counts inside Qt, which ThreadSanitizer cannot see.
        connect(response.latch.get(), SIGNAL(released()), this, SLOT(onReleased()), Qt::QueuedConnection);
        if (response.latch->isReleased()) {
            disconnect(response.latch.get(), nullptr, this, nullptr);
            return false;
        }
        m_held = std::move(response);
        return true;
    }

private slots:
    void onReleased()
    {
        if (!m_held)
            return;
        const HttpResponse response = std::move(*m_held);
        m_held.reset();
        disconnect(response.latch.get(), nullptr, this, nullptr);
        send(response);
        processBuffer();
    }

    void onDelayOver()
    {
        if (!m_delayed)
            return;
        HttpResponse response = std::move(*m_delayed);
        m_delayed.reset();
        response.headerDelayMs = 0;
        send(response);
        processBuffer();
    }

    void onThrottleTick()
    {
        if (!m_out) {
            m_throttle.stop();
            return;
        }
        m_budget += qMax<qint64>(1, m_out->bytesPerSecond * kThrottleTickMs / 1000);
        pump();
    }

    // Writes the next pieces of the body while the socket takes them (and the rate allows).
    void pump()
    {
        while (m_out) {
            Outgoing& out = *m_out;
            if (out.pos >= out.end) {
                finishBody();
                return;
            }
            if (m_socket->bytesToWrite() > kMaxQueuedBytes)
                return; // bytesWritten() calls again
            if (out.pauseLatch && out.pos >= out.pauseAt) {
                if (!out.pauseWaiting) {
                    // Connected before looking, as in hold(), so that a release in between is not lost.
                    connect(out.pauseLatch.get(), SIGNAL(released()), this, SLOT(pump()), Qt::QueuedConnection);
                    out.pauseWaiting = true;
                }
                if (!out.pauseLatch->isReleased())
                    return;
                disconnect(out.pauseLatch.get(), nullptr, this, nullptr);
                out.pauseLatch.reset();
            }
            qint64 want = qMin<qint64>(kPieceBytes, out.end - out.pos);
            if (out.pauseLatch)
                want = qMin(want, out.pauseAt - out.pos);
            if (out.bytesPerSecond > 0) {
                want = qMin(want, m_budget);
                if (want <= 0) {
                    if (!m_throttle.isActive())
                        m_throttle.start();
                    return;
                }
            }
            const QByteArray piece = out.source.read(out.pos, static_cast<int>(want));
            if (piece.isEmpty()) { // the source has nothing more: the body ends short
                out.end = out.pos;
                out.closeAfter = true;
                continue;
            }
            m_socket->write(piece);
            out.pos += piece.size();
            m_budget -= piece.size();
            m_state.addSent(out.number, piece.size());
        }
    }

private:
    void finishBody()
    {
        const Outgoing out = std::move(*m_out);
        m_out.reset();
        m_throttle.stop();
        doneAnswering();
        if (out.closeAfter)
            close(out.reset);
        else
            QTimer::singleShot(0, this, &Connection::processBuffer);
    }

    void send(const HttpResponse& response)
    {
        if (response.headerDelayMs > 0) {
            m_delayed = response;
            QTimer::singleShot(response.headerDelayMs, this, &Connection::onDelayOver);
            return;
        }
        if (response.closeWithoutAnswer) {
            doneAnswering();
            close(response.reset);
            return;
        }
        const bool chunkedBody = response.chunkSize > 0 && !response.source.isSet();
        const BodySource source = response.source.isSet() ? response.source : BodySource::bytes(response.body);
        const bool cut = response.cutAfter >= 0 && response.cutAfter < source.size;
        const bool closeAfter = cut || !m_keepAlive || response.noContentLength
            || hasToken(headerValue(response.headers, "Connection"), "close");
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " " + reasonPhrase(response.status) + "\r\n";
        for (const auto& h : response.headers)
            out += h.first + ": " + h.second + "\r\n";
        if (chunkedBody && !hasHeader(response.headers, "Transfer-Encoding"))
            out += "Transfer-Encoding: chunked\r\n";
        else if (!chunkedBody && !response.noContentLength && !hasHeader(response.headers, "Content-Length"))
            out += "Content-Length: " + QByteArray::number(source.size) + "\r\n";
        if (closeAfter && !hasHeader(response.headers, "Connection"))
            out += "Connection: close\r\n";
        out += "\r\n";
        if (chunkedBody && !m_headOnly) {
            out += chunked(response.body, response.chunkSize, cut ? static_cast<int>(response.cutAfter) : -1);
            m_state.addSent(m_number, cut ? response.cutAfter : response.body.size());
        }
        m_socket->write(out);
        Outgoing body;
        body.source = source;
        body.end = (m_headOnly || chunkedBody) ? 0 : (cut ? response.cutAfter : source.size);
        body.number = m_number;
        body.bytesPerSecond = response.bytesPerSecond;
        body.closeAfter = closeAfter;
        body.reset = cut && response.reset;
        if (response.pauseLatch && response.pauseAfter >= 0) {
            body.pauseAt = response.pauseAfter;
            body.pauseLatch = response.pauseLatch;
        }
        m_budget = 0;
        m_out = std::move(body);
        if (response.bytesPerSecond > 0)
            onThrottleTick();
        else
            pump();
    }

    // Sends what is queued, then closes (or resets at once); the socket's disconnected() deletes
    // this connection.
    void close(bool reset)
    {
        m_closing = true;
        if (reset) {
            const struct linger abortive { 1, 0 };
            ::setsockopt(static_cast<int>(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                         sizeof abortive);
            m_socket->abort();
            deleteLater();
            return;
        }
        m_socket->disconnectFromHost();
    }

    QTcpSocket* m_socket;
    HttpServerState& m_state;
    ServerEvents& m_events;
    const quint16 m_clientPort;
    QByteArray m_buffer;
    std::optional<HttpResponse> m_held;
    std::optional<HttpResponse> m_delayed;
    std::optional<Outgoing> m_out;
    QTimer m_throttle;
    qint64 m_budget = 0;
    int m_number = 0;
    bool m_answering = false;
    bool m_keepAlive = true;
    bool m_headOnly = false;
    bool m_closing = false;
};

void Listener::incomingConnection(qintptr descriptor)
{
    QTcpSocket* socket = nullptr;
    if (m_state.tls) {
        auto* tlsSocket = new QSslSocket(this);
        socket = tlsSocket;
        if (tlsSocket->setSocketDescriptor(descriptor)) {
            tlsSocket->setLocalCertificate(m_certificate);
            tlsSocket->setPrivateKey(m_key);
            tlsSocket->setPeerVerifyMode(QSslSocket::VerifyNone);
            tlsSocket->startServerEncryption();
        }
    } else {
        socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
    }
    if (socket->state() != QAbstractSocket::ConnectedState) {
        delete socket;
        return;
    }
    // As web servers do for kept-alive connections: a reply's head goes out in a write of its own,
    // and without this its body would wait for the client's delayed ACK of the head (about 40 ms a
    // reply), which no real server makes a client of ranges pay.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    new Connection(socket, this, m_state, m_events); // owned by this listener, deletes itself on disconnect
}

// Listens on every address on one port: the first picks it, the others follow; a port that one of
// the others has taken already makes the whole set try again.
bool listenAll(HttpServerState& state, ServerEvents& events, std::vector<std::unique_ptr<Listener>>& listeners)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        listeners.clear();
        quint16 port = 0;
        bool all = true;
        for (const QHostAddress& address : state.addresses) {
            listeners.push_back(std::make_unique<Listener>(state, events));
            if (!listeners.back()->listen(address, port)) {
                all = false;
                break;
            }
            port = listeners.back()->serverPort();
        }
        if (all)
            return true;
    }
    listeners.clear();
    return false;
}

// The server thread: a plain std::thread, so that starting and joining it are visible to
// ThreadSanitizer; Qt adopts it and the event loop gives it an event dispatcher.
void serve(HttpServerState& state)
{
    QEventLoop loop; // before the listeners, whose socket notifiers need the dispatcher
    ServerEvents events;
    std::vector<std::unique_ptr<Listener>> listeners;
    const bool listening = listenAll(state, events, listeners);
    const auto announce = [&] {
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            state.started = true;
            state.listening = listening;
            state.port = listening ? listeners.front()->serverPort() : 0;
            state.listener = &events;
            state.loop = &loop;
        }
        state.startedCondition.notify_all();
    };
    if (!listening) {
        announce();
    } else {
        // Announced from inside the running loop: exec() forgets an exit() that came before it,
        // and a server destroyed right after its construction would wait for its thread forever.
        QTimer::singleShot(0, &loop, announce);
        loop.exec();
    }
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.listener = nullptr;
        state.loop = nullptr;
    }
    listeners.clear(); // their connections go first, while the events object still exists
}

} // namespace

// ---- HttpTestServer ---------------------------------------------------------------------------

HttpTestServer::HttpTestServer() : HttpTestServer(TestCertificate {})
{
}

HttpTestServer::HttpTestServer(const TestCertificate& leaf) : HttpTestServer(leaf, { QHostAddress(QHostAddress::LocalHost) })
{
}

HttpTestServer::HttpTestServer(const TestCertificate& leaf, const QList<QHostAddress>& addresses)
    : m_state(std::make_unique<HttpServerState>())
{
    m_state->tls = !leaf.certificatePem.isEmpty();
    m_state->leaf = leaf;
    m_state->addresses = addresses;
    m_thread = std::thread(serve, std::ref(*m_state));
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->startedCondition.wait_for(lock, std::chrono::seconds(30), [this] { return m_state->started; });
}

HttpTestServer::~HttpTestServer()
{
    {
        // As QThread::quit() does: exit() may be called from another thread. Under the lock the loop
        // cannot end and go away in between; no event is posted, so nothing is left for the thread.
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->loop)
            m_state->loop->exit();
    }
    m_thread.join();
}

bool HttpTestServer::isListening() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->listening;
}

quint16 HttpTestServer::port() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->port;
}

QUrl HttpTestServer::url(const QString& pathAndQuery) const
{
    return url(pathAndQuery, m_state->addresses.value(0, QHostAddress(QHostAddress::LocalHost)).toString());
}

QUrl HttpTestServer::url(const QString& pathAndQuery, const QString& host) const
{
    const QString scheme = m_state->tls ? QStringLiteral("https") : QStringLiteral("http");
    const QString hostText = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return QUrl(scheme + QStringLiteral("://") + hostText + QLatin1Char(':') + QString::number(port()) + pathAndQuery);
}

void HttpTestServer::addRoute(const QByteArray& method, const QByteArray& path, bool prefix, Handler handler)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    for (HttpServerState::Route& r : m_state->routes) {
        if (r.method == method && r.path == path && r.prefix == prefix) {
            r.handler = std::move(handler);
            return;
        }
    }
    m_state->routes.push_back({ method, path, prefix, std::move(handler), 0 });
}

void HttpTestServer::route(const QByteArray& method, const QByteArray& path, Handler handler)
{
    addRoute(method, path, false, std::move(handler));
}

void HttpTestServer::route(const QByteArray& method, const QByteArray& path, const HttpResponse& response)
{
    addRoute(method, path, false, [response](const HttpRequest&) { return response; });
}

void HttpTestServer::routePrefix(const QByteArray& method, const QByteArray& prefix, Handler handler)
{
    addRoute(method, prefix, true, std::move(handler));
}

QList<HttpRequest> HttpTestServer::requests() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->requests;
}

int HttpTestServer::requestCount() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->requests.size();
}

int HttpTestServer::hits(const QByteArray& method, const QByteArray& path) const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    int total = 0;
    for (const HttpServerState::Route& r : m_state->routes)
        if (r.method == method && r.path == path)
            total += r.hits;
    return total;
}

bool HttpTestServer::waitForRequests(int count, int timeoutMs) const
{
    QObject* listener = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        listener = m_state->listener;
    }
    if (!listener)
        return requestCount() >= count;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Queued from the server thread; connected before the first look so no arrival is missed. By
    // name for the reason given in Connection::hold().
    QObject::connect(listener, SIGNAL(recorded()), &loop, SLOT(quit()), Qt::QueuedConnection);
    deadline.start(timeoutMs);
    while (requestCount() < count && deadline.isActive())
        loop.exec();
    return requestCount() >= count;
}

qint64 HttpTestServer::bytesSent(int requestNumber) const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->sent.value(requestNumber - 1, 0);
}

qint64 HttpTestServer::totalBytesSent() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->totalSent;
}

bool HttpTestServer::waitForBytesSent(qint64 count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    return m_state->sentCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                           [this, count] { return m_state->totalSent >= count; });
}

int HttpTestServer::maxInFlight() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->maxInFlight;
}

int HttpTestServer::openConnections() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->openPorts.size();
}

QList<quint16> HttpTestServer::openConnectionPorts() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->openPorts;
}

bool HttpTestServer::waitForOpenConnectionsAtMost(int count, int timeoutMs) const
{
    return waitForOpenConnections([count](const QList<quint16>& open) { return open.size() <= count; }, timeoutMs);
}

bool HttpTestServer::waitForOpenConnectionsOnlyFrom(const QList<quint16>& clientPorts, int timeoutMs) const
{
    return waitForOpenConnections(
        [&clientPorts](const QList<quint16>& open) {
            return std::all_of(open.begin(), open.end(), [&](quint16 port) { return clientPorts.contains(port); });
        },
        timeoutMs);
}

bool HttpTestServer::waitForOpenConnections(const std::function<bool(const QList<quint16>&)>& done, int timeoutMs) const
{
    QObject* events = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        events = m_state->listener;
    }
    if (!events)
        return done(openConnectionPorts());
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(events, SIGNAL(connectionClosed()), &loop, SLOT(quit()), Qt::QueuedConnection);
    deadline.start(timeoutMs);
    // The answer is the last state looked at: a connection opened after the wait ended is the
    // caller's to see, not a reason to report a wait that was met as missed.
    bool met = done(openConnectionPorts());
    while (!met && deadline.isActive()) {
        loop.exec();
        met = done(openConnectionPorts());
    }
    return met;
}

quint16 HttpTestServer::closedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace VelmarTest

#include "HttpTestServer.moc"
