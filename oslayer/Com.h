#pragma once
// COM initialisation. The layer's COM objects need no apartment, so initialising and
// uninitialising only keep the callers' Windows shape.

#include "oslayer/WinError.h"

namespace oslayer {

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106);

// S_OK.
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
void CoUninitialize();

} // namespace oslayer
