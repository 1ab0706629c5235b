#pragma once
// Whether the machine has a network connection and whether the internet is reachable: asked of
// the Network List Manager (falling back to WinINet), confirmed by probing registered URLs when the
// system reports no internet, and followed through the manager's connectivity events. Every change
// of the findings goes to one listener. One detector per process.

#include "oslayer/Connectivity.h"
#include "services/network/ConnectionStatus.h"
#include "services/network/IConnectionListener.h"
#include "support/thread/IRunnable.h"
#include "support/thread/Mutex.h"
#include "support/thread/Thread.h"

#include <QSharedPointer>

#include <atomic>
#include <list>
#include <string>

namespace Velmar {
namespace Services {
namespace Network {

class ConnectionDetection : public Yarro::Thread::IRunnable, public oslayer::INetworkListManagerEvents {
public:
    static void init();
    // Null before init() and after release().
    static QSharedPointer<ConnectionDetection> instance();
    // Drops the class's reference; the detector ends with its last one.
    static void release();

    ~ConnectionDetection() override;

    virtual IConnectionListener* GetListener();
    virtual void SetListener(IConnectionListener* listener);
    virtual void AddURL(const char* url);
    virtual void RemoveURL(const char* url);
    virtual bool Init();
    virtual bool Shutdown();
    virtual bool PollingRequired() const;
    virtual bool StartAutoPoll(int seconds);
    virtual bool Poll(ConnectionStatus* status);
    virtual ConnectionStatus& GetLastConnectionStatus();
    virtual void DebugSetConnectionStatus(ConnectionStatus& status, bool apply);

    bool GetEnabled() const;
    void SetEnabled(bool on);

protected:
    ConnectionDetection();

    int Run(void* context) override;

    virtual bool TestURLConnection(const std::string& url);
    virtual bool PollConnectivity(ConnectionStatus* status);
    virtual bool PollURLs(ConnectionStatus* status);
    virtual bool BeginThread();
    virtual bool EndThread();

    oslayer::HRESULT QueryInterface(const oslayer::IID& iid, void** object) override;
    oslayer::ULONG AddRef() override;
    // Only counts: the detector's life belongs to its shared pointers.
    oslayer::ULONG Release() override;
    oslayer::HRESULT ConnectivityChanged(oslayer::NLM_CONNECTIVITY newConnectivity) override;

private:
    void releaseManager();
    void notify(const ConnectionStatus& status);

    std::atomic<bool> enabled {true};
    std::atomic<bool> pollInProgress {false};
    bool pollingRequired = true;
    bool threadStarted = false;
    std::atomic<bool> stopRequested {false};
    int autoPollSeconds = 120;
    Yarro::Thread::Thread thread;
    mutable Yarro::Thread::Mutex mutex;
    ConnectionStatus lastStatus;
    std::atomic<IConnectionListener*> listener {nullptr};
    std::list<std::string> urls;
    oslayer::INetworkListManager* networkListManager = nullptr;
    oslayer::IConnectionPointContainer* connectionPointContainer = nullptr;
    oslayer::IConnectionPoint* connectionPoint = nullptr;
    oslayer::DWORD adviseCookie = 0;
    std::atomic<oslayer::ULONG> refCount {1};
    bool initNeedsUninitialize = false;
};

} // namespace Network
} // namespace Services
} // namespace Velmar
