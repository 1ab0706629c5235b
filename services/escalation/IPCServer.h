#pragma once
// The service's end of the escalation pipe: creates the pipe with the access rules of the
// restricted access mode, accepts connections, checks the calling process of a connection before
// serving it, hands every request to a virtual operation and writes the reply back.
//
// A request may arrive in pieces: the bytes of a connection are collected until they decode to a
// text that ends in its NUL. A connection that sends more than kMaxRequestBytes before that is
// closed unserved. Every connection has one deadline from its accept to its first whole request
// and from each reply to the next whole request; one that misses it is closed, so that an idle
// connection holds no descriptor for long. An account (root aside) holds at most
// kConnectionsPerAccount connections at a time; one more gets the busy reply (EscalationProtocol.h)
// in place of the greeting and is closed as it is accepted, so that one account cannot keep every
// other from the service.
//
// Trust belongs to the process that sent a request, not to the connection: the kernel names the
// sender of every byte (SCM_CREDENTIALS). At accept the service reads the process at the other
// end (a handle on that very process, the image it runs) and judges what else it may run at that
// moment (admitPipeClient: a program started again with the same image reads as the same image
// later, whatever its first run did); only then, with no byte waiting yet, does the connection
// get the greeting (kPipeGreeting) that a caller waits for before it writes. The process is
// validated before the connection's first request, again after any other connection arrived.
// A request written before the greeting (it may come from what the process ran before an
// execve), from any other process on the connection (one that shares the socket), from the same
// process running another image since it connected, from one that has ended, or on a connection
// whose process was refused at accept is refused as a failed validation.
//
// A refused request gets the refusal's reply, is logged and its connection is closed; the service
// serves every other connection on: a caller that fails its check is no reason to leave the
// callers that passed theirs without a service.
//
// The loop that accepts, greets and reads never judges a caller or runs a command itself: however
// long a command or a caller's check takes, every other connection is accepted, greeted and read
// meanwhile. A whole request goes to its account's worker, which judges its sender and runs it;
// the reply comes back to the loop, which writes it. The requests of one account run one at a
// time, in their order; those of different accounts run side by side, so that one account's slow
// requests hold only that account. A connection is not read while its request is being served,
// and its deadline waits for the reply; a connection closed meanwhile gets no reply. A subclass
// whose overrides use its own members calls stopServing() first in its destructor. A reply is
// written without waiting: a caller whose replies no longer fit because it does not read them is
// closed, never waited for.

#include "oslayer/PipeServer.h"
#include "oslayer/ProcessImage.h"
#include "oslayer/UniqueFd.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace Velmar {
namespace Escalation {

class IPCServer : public QObject {
    Q_OBJECT

public:
    static constexpr int kMaxRequestBytes = 1 << 20;
    static constexpr int kRequestCompletionTimeoutMs = 30000;
    static constexpr int kConnectionsPerAccount = 8;

    // Creates the pipe and listens on it.
    explicit IPCServer(QObject* parent = nullptr);
    // No pipe: connections arrive through addPendingConnection only. Running from the start.
    IPCServer(bool, QObject* parent = nullptr);
    ~IPCServer() override;

    // Serves an already connected socket.
    void addPendingConnection(int socketDescriptor);

    // Closes every connection, drops the requests that no worker has begun and waits for the
    // ones being served; no reply is written after it. Called before the overrides go.
    void stopServing();

    // The pipe's first instance, root's, with the access rules of the restricted access mode.
    // Logs and returns an invalid handle on failure.
    static oslayer::PipeServerHandle createEscalationPipe();

    // Test seam: how long a connection may take, from its accept or its last reply, to complete
    // its next request.
    static void setRequestCompletionTimeoutMs(int milliseconds);

signals:
    // A request was refused as a failed validation (its connection is closed, the rest served on).
    void clientValidationFailed();
    void newDataProcessed();

public slots:
    void newConnectionEstablished();

protected:
    // True lets the connection's requests through; false rejects it with `reply`.
    virtual bool validatePipeClient(unsigned int pid, QString& reply) = 0;
    // Asked before every request of a validated caller: whether what made the process trusted
    // still holds. False refuses the request with `reply`, as a failed validation.
    virtual bool revalidatePipeClient(unsigned int pid, QString& reply);
    // Asked once a connection is accepted, before it is greeted: whether the process that
    // connected runs nothing but its image at that moment. False (with `why` for the log)
    // refuses the connection's requests once its caller has been validated.
    virtual bool admitPipeClient(unsigned int pid, QString& why);
    virtual QString processMessage(QString message) = 0;
    // The process behind the connection whose request is being validated or processed (on the
    // worker that does it).
    static const oslayer::PipePeer& currentPeer();

    bool mRunning = false;

private:
    // What the service knows of the process at the other end of a connection and of the sender
    // of its request: kept with the connection, handed with each request to the worker that
    // judges it.
    struct CallerFacts {
        oslayer::PipePeer peer;
        // What the peer ran when it was accepted.
        oslayer::ProcessImage image;
        bool imageKnown = false;
        // Bytes were waiting before the greeting went out.
        bool early = false;
        // Why the process was refused as it was when it connected; empty when it was not.
        QString unadmitted;
        // The sender of the bytes of the request; 0 before any arrived.
        oslayer::DWORD sender = 0;
        bool mixedSenders = false;
    };
    struct Connection {
        // Names the connection to the workers: a descriptor number is taken again once closed.
        quint64 id = 0;
        oslayer::UniqueFd fd;
        QSocketNotifier* notifier = nullptr;
        QByteArray received;
        CallerFacts caller;
        bool validated = false;
        QTimer* deadline = nullptr;
        // The account it counts against: the peer's, or -1 when the peer is unknown.
        uid_t account = static_cast<uid_t>(-1);
        // A request of it is with a worker.
        bool serving = false;
        // Its caller closed its end: closed once the request being served is answered.
        bool ended = false;
    };

    // One whole request, with what a worker needs to judge its sender.
    struct Request {
        quint64 connection = 0;
        QString text;
        CallerFacts caller;
        bool validated = false;
        // Connections accepted before it was handed over.
        quint64 arrivals = 0;
    };
    struct Reply {
        quint64 connection = 0;
        QString text;
        bool trusted = false;
        bool validated = false;
        quint64 arrivals = 0;
    };
    // The worker of one account and the requests it has yet to serve.
    struct Lane {
        std::deque<Request> waiting;
        std::thread worker;
        bool working = false;
    };

    void track(int fd);
    void readConnection(quint64 id);
    void serveRequest(Connection& connection);
    void closeConnection(quint64 id);
    void dropIncompleteRequest(quint64 id);
    // Whether the account of the process behind `fd` (`account`, -1 when unknown) may hold one
    // more connection.
    bool withinAccountCap(int fd, uid_t& account);
    // Why the request is not the peer's own (for the log); empty when it is.
    static QString refusalOf(const CallerFacts& caller);
    // On a worker: judges the request's sender and runs it.
    Reply serve(const Request& request);
    void runLane(uid_t account);
    // On the loop: writes the replies the workers left.
    void deliverReplies();
    // False, logged, when the bytes did not all go at once: the caller is then closed.
    bool sendResponse(const QString& reply, const Connection& connection);
    bool sendBytes(const QByteArray& bytes, int fd);

    oslayer::UniqueFd mListener;
    QSocketNotifier* mListenerNotifier = nullptr;
    QHash<quint64, Connection*> mConnections;
    QHash<uid_t, int> mConnectionsOf;
    quint64 mNextConnection = 1;
    quint64 mArrivals = 0;

    // Shared with the workers.
    std::mutex mLanesLock;
    std::map<uid_t, Lane> mLanes;
    std::vector<Reply> mReplies;
    bool mStopping = false;

    static int sRequestCompletionTimeoutMs;
};

} // namespace Escalation
} // namespace Velmar
