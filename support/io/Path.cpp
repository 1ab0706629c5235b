#include "support/io/Path.h"

#include "support/stdc/String.h"

namespace Yarro {
namespace IO {
namespace Path {

namespace {

template <class Char>
bool isSlash(Char c)
{
    return c == Char('/') || c == Char('\\');
}

template <class Char>
const Char* endOf(const Char* path, const Char* end)
{
    if (end || !path)
        return end ? end : path;
    return path + StdC::Strlen(path);
}

template <class Char>
bool startsUnc(const Char* path, const Char* end)
{
    return end - path >= 2 && path[0] == Char('\\') && path[1] == Char('\\');
}

template <class Char>
const Char* fileName(const Char* path, const Char* end)
{
    end = endOf(path, end);
    if (end != path && isSlash(end[-1]))
        return end;
    const Char* p = end;
    while (p != path && !isSlash(p[-1]) && p[-1] != Char(':'))
        --p;
    if (startsUnc(path, end) && p == path + 2)
        return end;
    return p;
}

template <class Char>
const Char* fileExtension(const Char* path, const Char* end)
{
    end = endOf(path, end);
    if (end != path && isSlash(end[-1]))
        return end;
    const Char* floor = path;
    if (startsUnc(path, end)) {
        floor = path + 2;
        while (floor != end && !isSlash(*floor))
            ++floor;
    }
    for (const Char* p = end; p != floor;) {
        --p;
        if (*p == Char('.'))
            return p;
        if (isSlash(*p) || *p == Char(':'))
            return end;
    }
    return end;
}

template <class Char>
bool isRelative(const Char* path, const Char* end)
{
    end = endOf(path, end);
    if (path == end)
        return true;
    if (isSlash(*path))
        return false;
    for (const Char* p = path; p != end && !isSlash(*p); ++p)
        if (*p == Char(':'))
            return false;
    return true;
}

template <class Char>
const Char* skipFirstComponent(const Char* path, const Char* end)
{
    end = endOf(path, end);
    const Char* p = startsUnc(path, end) ? path + 2 : path;
    for (; p != end; ++p) {
        if (isSlash(*p))
            return p + 1;
        if (*p == Char(':')) {
            ++p;
            return (p != end && isSlash(*p)) ? p + 1 : p;
        }
    }
    return end;
}

} // namespace

const char* GetFileName(const char* path, const char* end) { return fileName(path, end); }
const char16_t* GetFileName(const char16_t* path, const char16_t* end) { return fileName(path, end); }

const char* GetFileExtension(const char* path, const char* end) { return fileExtension(path, end); }
const char16_t* GetFileExtension(const char16_t* path, const char16_t* end) { return fileExtension(path, end); }
const char16_t* GetFileExtension(const PathString& path)
{
    return fileExtension(path.data(), path.data() + path.size());
}

bool IsRelative(const char* path, const char* end) { return isRelative(path, end); }
bool IsRelative(const char16_t* path, const char16_t* end) { return isRelative(path, end); }

const char* SkipFirstComponent(const char* path, const char* end) { return skipFirstComponent(path, end); }
const char16_t* SkipFirstComponent(const char16_t* path, const char16_t* end)
{
    return skipFirstComponent(path, end);
}

bool IsSeparator(char16_t c) { return isSlash(c) || c == u':'; }

void Join(PathString& path, const char16_t* component, const char16_t* end)
{
    end = endOf(component, end);
    if (component == end)
        return;
    if (!IsRelative(component, end)) {
        path.assign(component, end);
        return;
    }
    if (!path.empty())
        EnsureTrailingSeparator(path);
    path.append(component, end);
}

void ReplaceSeparators(PathString& path, char16_t replacement)
{
    for (char16_t& c : path)
        if (isSlash(c))
            c = replacement;
}

void EnsureTrailingSeparator(PathString& path)
{
    if (path.empty() || !isSlash(path.back()))
        path.push_back(u'\\');
}

bool EnsureTrailingSeparator(char16_t* buffer, std::size_t capacity)
{
    const std::size_t length = StdC::Strlen(buffer);
    if ((length > 0 && isSlash(buffer[length - 1])) || length + 2 > capacity)
        return false;
    buffer[length] = u'\\';
    buffer[length + 1] = 0;
    return true;
}

} // namespace Path
} // namespace IO
} // namespace Yarro
