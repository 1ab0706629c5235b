#include "services/network/ConnectionDetection.h"

#include "services/rest/NetworkAccessManager.h"

#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <mutex>

namespace Velmar {
namespace Services {
namespace Network {

namespace {

constexpr oslayer::NLM_CONNECTIVITY kInternetMask =
    oslayer::NLM_CONNECTIVITY_IPV4_INTERNET | oslayer::NLM_CONNECTIVITY_IPV6_INTERNET;
constexpr int kProbeTimeoutMs = 5000;

std::mutex sInstanceLock;
QSharedPointer<ConnectionDetection> sInstance;

// Holds the re-entrant mutex for a scope.
class Locker {
public:
    explicit Locker(Yarro::Thread::Mutex& mutex) : mMutex(mutex) { mMutex.Lock(Yarro::Thread::kTimeoutNone); }
    ~Locker() { mMutex.Unlock(); }
    Locker(const Locker&) = delete;
    Locker& operator=(const Locker&) = delete;

private:
    Yarro::Thread::Mutex& mMutex;
};

bool succeeded(oslayer::HRESULT result)
{
    return result >= 0;
}

template <typename Interface>
void releaseAndClear(Interface*& pointer)
{
    if (pointer) {
        pointer->Release();
        pointer = nullptr;
    }
}

} // namespace

void ConnectionDetection::init()
{
    std::lock_guard<std::mutex> guard(sInstanceLock);
    if (!sInstance)
        sInstance = QSharedPointer<ConnectionDetection>(new ConnectionDetection);
}

QSharedPointer<ConnectionDetection> ConnectionDetection::instance()
{
    std::lock_guard<std::mutex> guard(sInstanceLock);
    return sInstance;
}

void ConnectionDetection::release()
{
    QSharedPointer<ConnectionDetection> last;
    {
        std::lock_guard<std::mutex> guard(sInstanceLock);
        last.swap(sInstance);
    }
    // `last` may end the detector here, outside the class lock.
}

ConnectionDetection::ConnectionDetection() = default;

ConnectionDetection::~ConnectionDetection()
{
    Shutdown();
}

IConnectionListener* ConnectionDetection::GetListener()
{
    return listener.load();
}

void ConnectionDetection::SetListener(IConnectionListener* newListener)
{
    listener.store(newListener);
}

void ConnectionDetection::AddURL(const char* url)
{
    if (!url || !*url)
        return;
    Locker lock(mutex);
    if (std::find(urls.begin(), urls.end(), url) == urls.end())
        urls.emplace_back(url);
}

void ConnectionDetection::RemoveURL(const char* url)
{
    if (!url)
        return;
    Locker lock(mutex);
    const auto found = std::find(urls.begin(), urls.end(), url);
    if (found != urls.end())
        urls.erase(found);
}

bool ConnectionDetection::PollingRequired() const
{
    return pollingRequired;
}

ConnectionStatus& ConnectionDetection::GetLastConnectionStatus()
{
    return lastStatus;
}

bool ConnectionDetection::GetEnabled() const
{
    return enabled.load();
}

void ConnectionDetection::notify(const ConnectionStatus& status)
{
    if (IConnectionListener* current = listener.load())
        current->ConnectionChange(status);
}

// ---- polling ----

bool ConnectionDetection::Poll(ConnectionStatus* status)
{
    // 1.
    if (!enabled.load())
        return true;
    // 2.
    if (!status)
        status = &lastStatus;
    status->changed = false;
    // 3. A poll inside a poll (through a probe's nested event loop) does nothing.
    if (pollInProgress.exchange(true))
        return true;
    ConnectionStatus report;
    {
        // 4.
        Locker lock(mutex);
        const ConnectionStatus before = *status;
        // 5.
        PollConnectivity(status);
        // 6. A registered URL that answers proves the internet whatever the system says.
        if (!status->internetReachable) {
            PollURLs(status);
            if (status->urlReachable) {
                status->connected = true;
                status->internetReachable = true;
            }
        }
        // 7.
        status->changed = status->internetReachable != before.internetReachable
                          || status->connected != before.connected || status->urlReachable != before.urlReachable;
        report = *status;
    }
    // 8.
    if (report.changed)
        notify(report);
    pollInProgress.store(false);
    return true;
}

bool ConnectionDetection::PollConnectivity(ConnectionStatus* status)
{
    if (!enabled.load())
        return false;
    // 1.
    const bool connectedBefore = status->connected;
    const bool internetBefore = status->internetReachable;
    const oslayer::HRESULT initResult = oslayer::CoInitialize(nullptr);
    const bool comInitialised = initResult == oslayer::S_OK || initResult == oslayer::S_FALSE;
    // 2.
    releaseManager();
    void* manager = nullptr;
    if (succeeded(oslayer::CoCreateInstance(oslayer::CLSID_NetworkListManager, nullptr, oslayer::CLSCTX_ALL,
                                            oslayer::IID_INetworkListManager, &manager)))
        networkListManager = static_cast<oslayer::INetworkListManager*>(manager);
    if (networkListManager && comInitialised) {
        // 3. A failing call keeps the previous flags.
        oslayer::NLM_CONNECTIVITY connectivity = 0;
        if (succeeded(networkListManager->GetConnectivity(&connectivity))) {
            status->connected = connectivity != 0;
            status->internetReachable = (connectivity & kInternetMask) != 0;
        }
    } else {
        // 4.
        oslayer::DWORD flags = 0;
        const bool reachable = oslayer::InternetGetConnectedState(&flags, 0);
        status->connected = reachable;
        status->internetReachable = reachable;
    }
    // 5. The manager must not outlive COM on a thread that had no COM before this poll.
    if (comInitialised) {
        if (initResult == oslayer::S_OK)
            releaseManager();
        oslayer::CoUninitialize();
    }
    return status->connected != connectedBefore || status->internetReachable != internetBefore;
}

bool ConnectionDetection::PollURLs(ConnectionStatus* status)
{
    if (!enabled.load())
        return false;
    // 1.
    const std::list<std::string> reachableBefore = status->reachableUrls;
    const std::list<std::string> unreachableBefore = status->unreachableUrls;
    status->reachableUrls.clear();
    status->unreachableUrls.clear();
    // 2. A probe's nested event loop may register or remove URLs on this thread: walk a copy.
    std::list<std::string> registered;
    {
        Locker lock(mutex);
        registered = urls;
    }
    for (const std::string& url : registered) {
        if (TestURLConnection(url))
            status->reachableUrls.push_back(url);
        else
            status->unreachableUrls.push_back(url);
    }
    // 3.
    status->urlReachable = !status->reachableUrls.empty();
    // 4.
    return status->reachableUrls != reachableBefore || status->unreachableUrls != unreachableBefore;
}

bool ConnectionDetection::TestURLConnection(const std::string& url)
{
    // 1.
    NetworkAccessManager* manager = NetworkAccessManager::threadDefaultInstance();
    if (!manager)
        return false;
    // 2.
    QNetworkReply* reply = manager->get(QNetworkRequest(QUrl(QString::fromStdString(url))));
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    // A coarse timer may end the wait early.
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(kProbeTimeoutMs);
    if (!reply->isFinished())
        loop.exec();
    // 3.
    const bool reachable = timer.isActive() && reply->isFinished() && reply->error() == QNetworkReply::NoError;
    timer.stop();
    reply->deleteLater();
    return reachable;
}

// ---- events ----

oslayer::HRESULT ConnectionDetection::ConnectivityChanged(oslayer::NLM_CONNECTIVITY newConnectivity)
{
    // An event inside a poll's probe would interleave with that poll's lists; the next poll
    // reads the new state anyway.
    if (pollInProgress.exchange(true))
        return oslayer::S_OK;
    bool changed = false;
    ConnectionStatus report;
    {
        // 1.
        Locker lock(mutex);
        if (enabled.load()) {
            const bool connected = newConnectivity != 0;
            const bool internetReachable = (newConnectivity & kInternetMask) != 0;
            if (connected != lastStatus.connected || internetReachable != lastStatus.internetReachable) {
                lastStatus.connected = connected;
                lastStatus.internetReachable = internetReachable;
                lastStatus.changed = true;
                changed = true;
                if (internetReachable)
                    PollURLs(&lastStatus);
            }
            report = lastStatus;
        }
    }
    pollInProgress.store(false);
    // 2.
    if (changed)
        notify(report);
    return oslayer::S_OK;
}

// ---- switching ----

void ConnectionDetection::SetEnabled(bool on)
{
    // 1.
    ConnectionStatus fresh;
    {
        Locker lock(mutex);
        enabled.store(on);
        // 2. Changes count against a status in which everything is reachable.
        if (on) {
            Poll(&fresh);
        } else {
            fresh.changed = true;
            fresh.reachableUrls = urls;
        }
        // 3.
        lastStatus = fresh;
    }
    if (fresh.changed)
        notify(fresh);
}

void ConnectionDetection::DebugSetConnectionStatus(ConnectionStatus& status, bool apply)
{
    Locker lock(mutex);
    if (apply)
        lastStatus = status;
    if (status.changed)
        notify(status);
}

// ---- COM set-up ----

bool ConnectionDetection::Init()
{
    Locker lock(mutex);
    // 1.
    pollingRequired = true;
    if (!initNeedsUninitialize) {
        const oslayer::HRESULT initResult = oslayer::CoInitialize(nullptr);
        initNeedsUninitialize = initResult == oslayer::S_OK || initResult == oslayer::S_FALSE;
    }
    // 2.
    if (networkListManager)
        return true;
    bool advised = false;
    void* object = nullptr;
    if (succeeded(oslayer::CoCreateInstance(oslayer::CLSID_NetworkListManager, nullptr, oslayer::CLSCTX_ALL,
                                            oslayer::IID_INetworkListManager, &object))
        && object) {
        networkListManager = static_cast<oslayer::INetworkListManager*>(object);
        object = nullptr;
        if (networkListManager->QueryInterface(oslayer::IID_IConnectionPointContainer, &object) == oslayer::S_OK
            && object) {
            connectionPointContainer = static_cast<oslayer::IConnectionPointContainer*>(object);
            if (connectionPointContainer->FindConnectionPoint(oslayer::IID_INetworkListManagerEvents,
                                                              &connectionPoint)
                    == oslayer::S_OK
                && connectionPoint)
                advised = connectionPoint->Advise(static_cast<oslayer::INetworkListManagerEvents*>(this),
                                                  &adviseCookie)
                          == oslayer::S_OK;
        }
    }
    // 3.
    if (advised) {
        pollingRequired = false;
        return true;
    }
    adviseCookie = 0;
    releaseAndClear(connectionPoint);
    releaseAndClear(connectionPointContainer);
    releaseManager();
    return true;
}

bool ConnectionDetection::Shutdown()
{
    if (threadStarted) {
        EndThread();
        threadStarted = false;
    }
    Locker lock(mutex);
    if (connectionPoint && adviseCookie != 0) {
        connectionPoint->Unadvise(adviseCookie);
        adviseCookie = 0;
    }
    releaseAndClear(connectionPoint);
    releaseAndClear(connectionPointContainer);
    releaseManager();
    if (initNeedsUninitialize) {
        oslayer::CoUninitialize();
        initNeedsUninitialize = false;
    }
    return true;
}

void ConnectionDetection::releaseManager()
{
    releaseAndClear(networkListManager);
}

// ---- self-polling thread ----

bool ConnectionDetection::StartAutoPoll(int seconds)
{
    autoPollSeconds = seconds;
    if (BeginThread())
        threadStarted = true;
    return threadStarted;
}

bool ConnectionDetection::BeginThread()
{
    stopRequested.store(false);
    thread.Begin(static_cast<Yarro::Thread::IRunnable*>(this), nullptr, nullptr,
                 Yarro::Thread::Thread::GetDefaultRunnableWrapper());
    return true;
}

bool ConnectionDetection::EndThread()
{
    if (!threadStarted)
        return true;
    stopRequested.store(true);
    while (thread.WaitForEnd(Yarro::Thread::ThreadTimeAdd(Yarro::Thread::GetThreadTime(), 1000))
           == Yarro::Thread::kStatusRunning) {
    }
    return true;
}

int ConnectionDetection::Run(void*)
{
    Yarro::Thread::ThreadTime next = Yarro::Thread::kTimeoutImmediate;
    while (!stopRequested.load()) {
        if (enabled.load() && Yarro::Thread::ThreadTimeReached(next)) {
            Poll(&lastStatus);
            next = Yarro::Thread::ThreadTimeAdd(Yarro::Thread::GetThreadTime(),
                                                static_cast<std::uint32_t>(autoPollSeconds) * 1000u);
        }
        Yarro::Thread::ThreadSleep(1000);
    }
    return 0;
}

// ---- COM face ----

oslayer::HRESULT ConnectionDetection::QueryInterface(const oslayer::IID& iid, void** object)
{
    if (!object)
        return oslayer::E_INVALIDARG;
    if (iid == oslayer::IID_IUnknown || iid == oslayer::IID_INetworkListManagerEvents) {
        *object = static_cast<oslayer::INetworkListManagerEvents*>(this);
        AddRef();
        return oslayer::S_OK;
    }
    *object = nullptr;
    return oslayer::E_NOINTERFACE;
}

oslayer::ULONG ConnectionDetection::AddRef()
{
    return ++refCount;
}

oslayer::ULONG ConnectionDetection::Release()
{
    return --refCount;
}

} // namespace Network
} // namespace Services
} // namespace Velmar
