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
// sender of every byte (SCM_CREDENTIALS). At accept the service takes a handle on the process at
// the other end (its pidfd, from the socket); then a worker of its account reads, through /proc,
// the image that very process runs and judges what else it may run at that moment
// (admitPipeClient: a program started again with the same image reads as the same image later,
// whatever its first run did); only then, with no byte waiting yet, does the connection get the
// greeting (kPipeGreeting) that a caller waits for before it writes. Nothing is read from a
// connection before its greeting. The process is validated before the connection's first
// request, again after any other connection arrived.
// A request written before the greeting (it may come from what the process ran before an
// execve), from any other process on the connection (one that shares the socket), from the same
// process running another image since it connected, from one that has ended, or on a connection
// whose process was refused at accept is refused as a failed validation.
//
// A refused request gets the refusal's reply, is logged and its connection is closed; the service
// serves every other connection on: a caller that fails its check is no reason to leave the
// callers that passed theirs without a service.
//
// The loop that accepts, greets and reads never reads a caller's /proc entries, judges a caller
// or runs a command itself: a process can hold a read of its own /proc entries (its memory map's
// lock, an image on a file system its account serves), and however long a command or a caller's
// check takes, every other connection is accepted, greeted and read meanwhile. A new connection's
// process is read by its account's worker for callers; a whole request goes to its account's
// worker for requests, which judges its sender and runs it; the result comes back to the loop,
// which greets or writes the reply. The workers of one account take their jobs one at a time, in
// their order; those of different accounts run side by side, so that one account's slow
// processes and requests hold only that account, and the two workers apart, so that a long
// command keeps no new connection of its account ungreeted. A connection is not read while its
// request is being served, and its deadline waits for the reply; a connection closed meanwhile
// gets no reply. A subclass whose overrides use its own members calls stopServing() first in its
// destructor. A reply is written without waiting: a caller whose replies no longer fit because it
// does not read them is closed, never waited for.

#include "oslayer/PipeServer.h"
#include "oslayer/ProcessImage.h"
#include "oslayer/UniqueFd.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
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
    // Asked once a connection is accepted, before it is greeted (on a worker of its account):
    // whether the process that connected runs nothing but its image at that moment. False (with
    // `why` for the log) refuses the connection's requests once its caller has been validated.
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
        // What the peer ran when it was read, before its greeting.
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
    // One worker thread and the jobs it has yet to run, in their order.
    struct Worker {
        std::deque<std::function<void()>> jobs;
        std::thread thread;
        bool working = false;
    };
    // The workers of one account: one reads each process of it that connects, one judges and
    // runs its requests.
    struct Lane {
        Worker callers;
        Worker requests;
    };

    void track(int fd);
    // On a worker: reads the process of a new connection (its start, its image) and judges it.
    void readCaller(CallerFacts& caller);
    // On the loop: takes what the worker read and greets the connection.
    void greet(quint64 id, const CallerFacts& caller);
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
    // On the loop: hands `job` to one of the account's workers, started when it has none.
    void post(uid_t account, Worker Lane::*worker, std::function<void()> job);
    void runWorker(uid_t account, Worker Lane::*worker);
    // On a worker: has `task` run on the loop (unless the server stops meanwhile).
    void toLoop(std::function<void()> task);
    void runLoopTasks();
    // On the loop: writes a reply a worker made.
    void deliverReply(const Reply& reply);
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
    std::vector<std::function<void()>> mLoopTasks;
    bool mStopping = false;

    static int sRequestCompletionTimeoutMs;
};

} // namespace Escalation
} // namespace Velmar
