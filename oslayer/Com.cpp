#include "oslayer/Com.h"

#include "oslayer/Connectivity.h"
#include "oslayer/ShellLink.h"

#include <atomic>

namespace oslayer {

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

thread_local int tInitializeCount = 0;

std::atomic<HRESULT> sFailures[4];

} // namespace

HRESULT CoInitializeEx(void*, DWORD)
{
    if (const HRESULT failure = ComFailureForTest(ComFailurePoint::CoInitialize))
        return failure;
    return tInitializeCount++ == 0 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(void* reserved)
{
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize()
{
    if (tInitializeCount > 0)
        --tInitializeCount;
}

int ComInitializeCount()
{
    return tInitializeCount;
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown*, DWORD, const IID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (const HRESULT failure = ComFailureForTest(ComFailurePoint::CoCreateInstance))
        return failure;
    if (tInitializeCount == 0)
        return CO_E_NOTINITIALIZED;
    IUnknown* created = nullptr;
    if (clsid == CLSID_NetworkListManager)
        created = CreateNetworkListManager();
    else if (clsid == CLSID_ShellLink)
        created = CreateShellLink();
    else
        return REGDB_E_CLASSNOTREG;
    if (!created)
        return E_OUTOFMEMORY;
    const HRESULT result = created->QueryInterface(iid, object);
    created->Release();
    return result;
}

void SetComFailureForTest(ComFailurePoint point, HRESULT result)
{
    sFailures[static_cast<int>(point)].store(result);
}

HRESULT ComFailureForTest(ComFailurePoint point)
{
    return sFailures[static_cast<int>(point)].load();
}

} // namespace oslayer
