#include "support/stdc/ProcessPath.h"

#include "support/stdc/TextEncoding.h"

#include "oslayer/ModuleFileName.h"

#include <cstdint>

namespace Yarro {
namespace StdC {

namespace {

template <class Char>
std::size_t emptied(Char* buffer, std::size_t capacity)
{
    if (buffer && capacity > 0)
        buffer[0] = 0;
    return 0;
}

template <class Char>
std::size_t cutAfterLastSeparator(Char* path)
{
    std::size_t cut = 0;
    for (std::size_t i = 0; path[i]; ++i) {
        if (path[i] == '/' || path[i] == '\\')
            cut = i + 1;
    }
    path[cut] = 0;
    return cut;
}

} // namespace

std::size_t GetCurrentProcessPath(char16_t* buffer, std::size_t capacity)
{
    if (!buffer || capacity == 0 || capacity > UINT32_MAX)
        return emptied(buffer, capacity);
    const oslayer::DWORD length = oslayer::GetModuleFileNameW(nullptr, buffer, static_cast<oslayer::DWORD>(capacity));
    // A path cut to the buffer comes back with the buffer's size.
    if (length == 0 || length >= capacity)
        return emptied(buffer, capacity);
    return length;
}

std::size_t GetCurrentProcessPath(char* buffer, std::size_t capacity)
{
    char16_t wide[kMaxPath];
    if (GetCurrentProcessPath(wide, kMaxPath) == 0)
        return emptied(buffer, capacity);
    const std::ptrdiff_t length = Utf16ToUtf8(buffer, wide, capacity);
    if (length < 0 || static_cast<std::size_t>(length) >= capacity)
        return emptied(buffer, capacity);
    return static_cast<std::size_t>(length);
}

std::size_t GetCurrentProcessDirectory(char16_t* buffer, std::size_t capacity)
{
    return GetCurrentProcessPath(buffer, capacity) ? cutAfterLastSeparator(buffer) : 0;
}

std::size_t GetCurrentProcessDirectory(char* buffer, std::size_t capacity)
{
    return GetCurrentProcessPath(buffer, capacity) ? cutAfterLastSeparator(buffer) : 0;
}

std::size_t CutAfterLastSeparator(char16_t* path) { return cutAfterLastSeparator(path); }
std::size_t CutAfterLastSeparator(char* path) { return cutAfterLastSeparator(path); }

} // namespace StdC
} // namespace Yarro
