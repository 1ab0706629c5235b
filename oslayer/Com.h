#pragma once
// COM initialisation and object creation. The layer's COM objects need no apartment: initialising
// keeps a per-thread count so that callers balance their calls the Windows way, and the objects
// are the layer's own, with IUnknown-shaped interfaces.

#include "oslayer/Guid.h"
#include "oslayer/WinError.h"

#include <cstdint>

namespace oslayer {

using ULONG = std::uint32_t;
using IID = GUID;
using CLSID = GUID;

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD CLSCTX_ALL = 0x17;

constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);

extern const IID IID_IUnknown;

struct IUnknown {
    virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

// S_OK for the thread's first initialisation, S_FALSE when it is already initialised; each
// successful call needs one CoUninitialize.
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
HRESULT CoInitialize(void* reserved);
void CoUninitialize();

// The layer's object of class `clsid` (CLSID_NetworkListManager, oslayer/Connectivity.h, or
// CLSID_ShellLink, oslayer/ShellLink.h) asked for `iid`. CO_E_NOTINITIALIZED on a thread without COM, REGDB_E_CLASSNOTREG for other classes.
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid, void** object);

// How often COM is initialised on the calling thread (what CoUninitialize still has to balance).
int ComInitializeCount();

// Test hooks: a call with a non-zero entry fails with that HRESULT (and does nothing else) until
// the entry is cleared. They apply to every thread.
enum class ComFailurePoint { CoInitialize, CoCreateInstance, GetConnectivity, Advise };
void SetComFailureForTest(ComFailurePoint point, HRESULT result);
HRESULT ComFailureForTest(ComFailurePoint point);

} // namespace oslayer
