#include "oslayer/Com.h"

namespace oslayer {

HRESULT CoInitializeEx(void*, DWORD)
{
    return S_OK;
}

void CoUninitialize() {}

} // namespace oslayer
