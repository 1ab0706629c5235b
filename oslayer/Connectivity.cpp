#include "oslayer/Connectivity.h"

#include "oslayer/MachineRoot.h"
#include "oslayer/UniqueFd.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace oslayer {

const CLSID CLSID_NetworkListManager = {0xDCB00C01, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};
const IID IID_INetworkListManager = {0xDCB00000, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};
const IID IID_INetworkListManagerEvents = {0xDCB00001, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};
const IID IID_IConnectionPointContainer = {0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IConnectionPoint = {0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

namespace {

const char kConnectivityFile[] = "network-connectivity";
const char kOfflineFile[] = "network-offline";

// The flags written in the test file, or false when there is none (or it holds no number).
bool readConnectivityFile(const std::string& root, NLM_CONNECTIVITY* flags)
{
    std::ifstream file(root + "/" + kConnectivityFile);
    std::string text;
    if (!file || !(file >> text))
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0')
        return false;
    *flags = static_cast<NLM_CONNECTIVITY>(value);
    return true;
}

struct InterfaceFamilies {
    bool v4 = false;
    bool v6 = false;
};

// The up, non-loopback interfaces by name, with the address families they carry.
std::map<std::string, InterfaceFamilies> upInterfaces()
{
    std::map<std::string, InterfaceFamilies> result;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return result;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name || !(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        InterfaceFamilies& families = result[entry->ifa_name];
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET)
            families.v4 = true;
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET6)
            families.v6 = true;
    }
    freeifaddrs(list);
    return result;
}

constexpr unsigned long kRouteUp = 0x0001;
constexpr unsigned long kRouteReject = 0x0200;

// The interfaces that carry a usable IPv4 default route.
std::set<std::string> ipv4DefaultRouteInterfaces()
{
    std::set<std::string> result;
    std::ifstream table("/proc/net/route");
    std::string line;
    std::getline(table, line); // column titles
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refCount, use, metric, mask;
        if (!(fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric >> mask))
            continue;
        const unsigned long routeFlags = std::strtoul(flags.c_str(), nullptr, 16);
        if (destination == "00000000" && mask == "00000000" && (routeFlags & kRouteUp) && !(routeFlags & kRouteReject))
            result.insert(name);
    }
    return result;
}

// The interfaces that carry a usable IPv6 default route.
std::set<std::string> ipv6DefaultRouteInterfaces()
{
    std::set<std::string> result;
    std::ifstream table("/proc/net/ipv6_route");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string destination, length, source, sourceLength, nextHop, metric, refCount, use, flags, name;
        if (!(fields >> destination >> length >> source >> sourceLength >> nextHop >> metric >> refCount >> use
                     >> flags >> name))
            continue;
        const unsigned long routeFlags = std::strtoul(flags.c_str(), nullptr, 16);
        if (destination == std::string(32, '0') && length == "00" && (routeFlags & kRouteUp)
            && !(routeFlags & kRouteReject))
            result.insert(name);
    }
    return result;
}

NLM_CONNECTIVITY systemConnectivity()
{
    const std::map<std::string, InterfaceFamilies> interfaces = upInterfaces();
    const std::set<std::string> v4Routes = ipv4DefaultRouteInterfaces();
    const std::set<std::string> v6Routes = ipv6DefaultRouteInterfaces();
    bool v4Internet = false, v6Internet = false, v4Local = false, v6Local = false;
    for (const auto& entry : interfaces) {
        v4Internet = v4Internet || v4Routes.count(entry.first) != 0;
        v6Internet = v6Internet || v6Routes.count(entry.first) != 0;
        v4Local = v4Local || entry.second.v4;
        v6Local = v6Local || entry.second.v6;
    }
    NLM_CONNECTIVITY flags = NLM_CONNECTIVITY_DISCONNECTED;
    flags |= v4Internet ? NLM_CONNECTIVITY_IPV4_INTERNET : (v4Local ? NLM_CONNECTIVITY_IPV4_LOCALNETWORK : 0);
    flags |= v6Internet ? NLM_CONNECTIVITY_IPV6_INTERNET : (v6Local ? NLM_CONNECTIVITY_IPV6_LOCALNETWORK : 0);
    return flags;
}

// The reference count of a layer object, which ends with its last reference.
class References {
public:
    ULONG add() { return ++mCount; }
    template <typename Object>
    ULONG drop(Object* object)
    {
        const ULONG count = --mCount;
        if (count == 0)
            delete object;
        return count;
    }

private:
    std::atomic<ULONG> mCount{1};
};

// One advised sink. Deliveries run on the subscribing thread through `context`, which lives there;
// after Unadvise a delivery already queued finds the sink gone and does nothing.
struct Subscription {
    std::mutex lock;
    INetworkListManagerEvents* sink = nullptr;
    QPointer<QObject> context;
};

// A delivery is made on the watcher thread and run (or dropped) on the subscriber's, ordered by Qt's
// posted-event queue, which ThreadSanitizer cannot see: the post, and the delivery before it reads
// or frees what it holds, both take this lock. Recursive: the poster's moved-from copy ends under it.
std::recursive_mutex& DeliveryPostLock()
{
    static std::recursive_mutex lock;
    return lock;
}

class Delivery {
public:
    Delivery(std::shared_ptr<Subscription> subscription, NLM_CONNECTIVITY flags)
        : mSubscription(std::move(subscription)), mFlags(flags)
    {
    }
    Delivery(Delivery&&) = default;
    ~Delivery() { handOver(); }

    void operator()() const
    {
        handOver();
        INetworkListManagerEvents* sink = nullptr;
        {
            std::lock_guard<std::mutex> guard(mSubscription->lock);
            sink = mSubscription->sink;
            if (sink)
                sink->AddRef();
        }
        if (sink) {
            sink->ConnectivityChanged(mFlags);
            sink->Release();
        }
    }

private:
    static void handOver() { std::lock_guard<std::recursive_mutex> post(DeliveryPostLock()); }

    std::shared_ptr<Subscription> mSubscription;
    NLM_CONNECTIVITY mFlags;
};

// Watches the machine root's test files and the kernel's routing messages on a thread of its own
// and hands every change of the connectivity to the subscriptions.
class ConnectivityWatcher {
public:
    using Deliver = std::function<void(NLM_CONNECTIVITY)>;

    explicit ConnectivityWatcher(Deliver deliver) : mDeliver(std::move(deliver))
    {
        mWake = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        mInotify = UniqueFd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        if (mInotify.isValid())
            inotify_add_watch(mInotify.get(), MachineRoot().c_str(),
                              IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_MODIFY);
        mNetlink = UniqueFd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
        if (mNetlink.isValid()) {
            sockaddr_nl address{};
            address.nl_family = AF_NETLINK;
            address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_IFADDR
                                | RTMGRP_IPV6_ROUTE;
            if (bind(mNetlink.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                mNetlink.reset();
        }
        mLast = CurrentConnectivity();
        mThread = std::thread([this] { run(); });
    }

    ~ConnectivityWatcher()
    {
        const std::uint64_t one = 1;
        if (write(mWake.get(), &one, sizeof one) < 0) {
            // The thread also ends when the descriptor goes; nothing else to do.
        }
        mThread.join();
    }

private:
    static void drain(int fd)
    {
        char buffer[4096];
        while (read(fd, buffer, sizeof buffer) > 0) {
        }
    }

    void run()
    {
        for (;;) {
            pollfd fds[3] = {{mWake.get(), POLLIN, 0}, {mInotify.get(), POLLIN, 0}, {mNetlink.get(), POLLIN, 0}};
            if (poll(fds, 3, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[0].revents)
                return;
            if (fds[1].revents)
                drain(mInotify.get());
            if (fds[2].revents)
                drain(mNetlink.get());
            const NLM_CONNECTIVITY now = CurrentConnectivity();
            if (now != mLast) {
                mLast = now;
                mDeliver(now);
            }
        }
    }

    Deliver mDeliver;
    UniqueFd mWake, mInotify, mNetlink;
    NLM_CONNECTIVITY mLast = 0;
    std::thread mThread;
};

class ConnectionPoint final : public IConnectionPoint {
public:
    ~ConnectionPoint()
    {
        mWatcher.reset();
        for (auto& entry : mSubscriptions)
            drop(entry.second);
    }

    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
            *object = static_cast<IConnectionPoint*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return mReferences.add(); }
    ULONG Release() override { return mReferences.drop(this); }

    HRESULT Advise(IUnknown* sink, DWORD* cookie) override
    {
        if (!sink || !cookie)
            return E_POINTER;
        *cookie = 0;
        if (const HRESULT failure = ComFailureForTest(ComFailurePoint::Advise))
            return failure;
        void* events = nullptr;
        if (sink->QueryInterface(IID_INetworkListManagerEvents, &events) != S_OK || !events)
            return CONNECT_E_CANNOTCONNECT;
        auto subscription = std::make_shared<Subscription>();
        subscription->sink = static_cast<INetworkListManagerEvents*>(events);
        // Lives on the subscribing thread; deliveries are queued to it.
        subscription->context = new QObject;
        std::lock_guard<std::mutex> guard(mLock);
        *cookie = ++mLastCookie;
        mSubscriptions[*cookie] = subscription;
        if (!mWatcher)
            mWatcher = std::make_unique<ConnectivityWatcher>([this](NLM_CONNECTIVITY flags) { deliver(flags); });
        return S_OK;
    }

    HRESULT Unadvise(DWORD cookie) override
    {
        std::shared_ptr<Subscription> subscription;
        std::unique_ptr<ConnectivityWatcher> watcher;
        {
            std::lock_guard<std::mutex> guard(mLock);
            const auto found = mSubscriptions.find(cookie);
            if (found == mSubscriptions.end())
                return CONNECT_E_NOCONNECTION;
            subscription = found->second;
            mSubscriptions.erase(found);
            if (mSubscriptions.empty())
                watcher = std::move(mWatcher);
        }
        // The watcher thread takes mLock to deliver: end it outside the lock.
        watcher.reset();
        drop(subscription);
        return S_OK;
    }

private:
    static void drop(const std::shared_ptr<Subscription>& subscription)
    {
        INetworkListManagerEvents* sink = nullptr;
        QObject* context = nullptr;
        {
            std::lock_guard<std::mutex> guard(subscription->lock);
            sink = subscription->sink;
            subscription->sink = nullptr;
            context = subscription->context.data();
        }
        if (context) {
            if (context->thread() == QThread::currentThread())
                delete context;
            else
                context->deleteLater();
        }
        if (sink)
            sink->Release();
    }

    void deliver(NLM_CONNECTIVITY flags)
    {
        std::lock_guard<std::mutex> guard(mLock);
        for (auto& entry : mSubscriptions) {
            std::shared_ptr<Subscription> subscription = entry.second;
            QObject* context = subscription->context.data();
            if (!context)
                continue;
            std::lock_guard<std::recursive_mutex> post(DeliveryPostLock());
            QMetaObject::invokeMethod(context, Delivery(subscription, flags), Qt::QueuedConnection);
        }
    }

    References mReferences;
    std::mutex mLock;
    DWORD mLastCookie = 0;
    std::map<DWORD, std::shared_ptr<Subscription>> mSubscriptions;
    std::unique_ptr<ConnectivityWatcher> mWatcher;
};

class NetworkListManager final : public INetworkListManager, public IConnectionPointContainer {
public:
    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_INetworkListManager) {
            *object = static_cast<INetworkListManager*>(this);
        } else if (iid == IID_IConnectionPointContainer) {
            *object = static_cast<IConnectionPointContainer*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return mReferences.add(); }
    ULONG Release() override { return mReferences.drop(this); }

    HRESULT GetConnectivity(NLM_CONNECTIVITY* connectivity) override
    {
        if (!connectivity)
            return E_POINTER;
        if (const HRESULT failure = ComFailureForTest(ComFailurePoint::GetConnectivity))
            return failure;
        *connectivity = CurrentConnectivity();
        return S_OK;
    }

    HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) override
    {
        if (!point)
            return E_POINTER;
        *point = nullptr;
        if (!(iid == IID_INetworkListManagerEvents))
            return CONNECT_E_NOCONNECTION;
        std::lock_guard<std::mutex> guard(mLock);
        if (!mPoint)
            mPoint = new ConnectionPoint;
        mPoint->AddRef();
        *point = mPoint;
        return S_OK;
    }

private:
    friend class References;
    ~NetworkListManager()
    {
        if (mPoint)
            mPoint->Release();
    }

    References mReferences;
    std::mutex mLock;
    ConnectionPoint* mPoint = nullptr;
};

} // namespace

IUnknown* CreateNetworkListManager()
{
    return static_cast<INetworkListManager*>(new NetworkListManager);
}

NLM_CONNECTIVITY CurrentConnectivity()
{
    const std::string root = MachineRoot();
    NLM_CONNECTIVITY flags = 0;
    if (readConnectivityFile(root, &flags))
        return flags;
    struct stat info;
    if (stat((root + "/" + kOfflineFile).c_str(), &info) == 0)
        return NLM_CONNECTIVITY_DISCONNECTED;
    return systemConnectivity();
}

bool InternetGetConnectedState(DWORD* flags, DWORD)
{
    const NLM_CONNECTIVITY connectivity = CurrentConnectivity();
    if (flags)
        *flags = connectivity != 0 ? INTERNET_CONNECTION_LAN : 0;
    return (connectivity & (NLM_CONNECTIVITY_IPV4_INTERNET | NLM_CONNECTIVITY_IPV6_INTERNET)) != 0;
}

} // namespace oslayer
