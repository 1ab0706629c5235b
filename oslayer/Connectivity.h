#pragma once
// The Network List Manager and WinINet's connected state.
//
// Connectivity comes from one source: a test file "<root>/network-connectivity" holding the flags
// (for example "0x440") wins; otherwise "<root>/network-offline" makes it 0; otherwise it is the
// machine's own state: the internet flag of a family when an up, non-loopback interface carries a
// default route of it, the local-network flag when such an interface has an address of that family
// but no default route.
//
// Events: a subscriber advised on the manager's connection point receives ConnectivityChanged on
// the thread that subscribed, through that thread's Qt event loop (as a COM apartment receives its
// calls through the thread's message loop). Changes are noticed by watching the machine root for
// the test files and the kernel's routing messages.

#include "oslayer/Com.h"

namespace oslayer {

using NLM_CONNECTIVITY = DWORD;
constexpr NLM_CONNECTIVITY NLM_CONNECTIVITY_DISCONNECTED = 0x0;
constexpr NLM_CONNECTIVITY NLM_CONNECTIVITY_IPV4_NOTRAFFIC = 0x1;
constexpr NLM_CONNECTIVITY NLM_CONNECTIVITY_IPV6_NOTRAFFIC = 0x2;
constexpr NLM_CONNECTIVITY NLM_CONNECTIVITY_IPV4_SUBNET = 0x10;
constexpr NLM_CONNECTIVITY NLM_CONNECTIVITY_IPV4_LOCALNETWORK = 0x20;
constexpr NLM_CONNECTIVITY NLM_CONNECTIVITY_IPV4_INTERNET = 0x40;
constexpr NLM_CONNECTIVITY NLM_CONNECTIVITY_IPV6_SUBNET = 0x100;
constexpr NLM_CONNECTIVITY NLM_CONNECTIVITY_IPV6_LOCALNETWORK = 0x200;
constexpr NLM_CONNECTIVITY NLM_CONNECTIVITY_IPV6_INTERNET = 0x400;

constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = static_cast<HRESULT>(0x80040202);

extern const CLSID CLSID_NetworkListManager;
extern const IID IID_INetworkListManager;
extern const IID IID_INetworkListManagerEvents;
extern const IID IID_IConnectionPointContainer;
extern const IID IID_IConnectionPoint;

struct INetworkListManager : IUnknown {
    virtual HRESULT GetConnectivity(NLM_CONNECTIVITY* connectivity) = 0;

protected:
    ~INetworkListManager() = default;
};

struct IConnectionPoint : IUnknown {
    // Holds a reference to the sink's INetworkListManagerEvents face until Unadvise.
    virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
    virtual HRESULT Unadvise(DWORD cookie) = 0;

protected:
    ~IConnectionPoint() = default;
};

struct IConnectionPointContainer : IUnknown {
    virtual HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

struct INetworkListManagerEvents : IUnknown {
    virtual HRESULT ConnectivityChanged(NLM_CONNECTIVITY connectivity) = 0;

protected:
    ~INetworkListManagerEvents() = default;
};

// A new manager object with one reference (what CoCreateInstance hands out).
IUnknown* CreateNetworkListManager();

// The connectivity flags as described above.
NLM_CONNECTIVITY CurrentConnectivity();

constexpr DWORD INTERNET_CONNECTION_LAN = 0x02;
// True when the internet is reachable; `flags` (when given) gets INTERNET_CONNECTION_LAN whenever
// any network is connected, else 0.
bool InternetGetConnectedState(DWORD* flags, DWORD reserved);

} // namespace oslayer
