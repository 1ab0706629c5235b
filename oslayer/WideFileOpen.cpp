#include "oslayer/WideFileOpen.h"

#include "oslayer/FileSystem.h"

#include <cerrno>
#include <string>

namespace oslayer {

std::FILE* _wfopen(const char16_t* name, const char16_t* mode)
{
    if (!name || !mode || !*name) {
        errno = EINVAL;
        return nullptr;
    }
    std::string narrowMode;
    for (const char16_t* m = mode; *m; ++m) {
        if (*m > 0x7F) {
            errno = EINVAL;
            return nullptr;
        }
        if (*m != u't')
            narrowMode.push_back(static_cast<char>(*m));
    }
    return std::fopen(ToNativePath(name).c_str(), narrowMode.c_str());
}

} // namespace oslayer
