#include "oslayer/DynamicLibrary.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/Utf.h"

#include <dlfcn.h>

namespace oslayer {

HMODULE LoadLibraryW(const std::u16string& absolutePath)
{
    if (absolutePath.empty() || absolutePath[0] != u'/') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HMODULE module = ::dlopen(Utf16ToUtf8(absolutePath).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        SetLastError(ERROR_MOD_NOT_FOUND);
    return module;
}

void* GetProcAddress(HMODULE module, const char* name)
{
    void* entry = module ? ::dlsym(module, name) : nullptr;
    if (!entry)
        SetLastError(ERROR_PROC_NOT_FOUND);
    return entry;
}

} // namespace oslayer
