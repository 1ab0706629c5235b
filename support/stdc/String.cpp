#include "support/stdc/String.h"

#include "support/stdc/CharClass.h"

#include <cstring>
#include <string>

namespace Yarro {
namespace StdC {

namespace {

// The C library's 8-bit strlen and the traits' wide forms are vectorised and never read past the
// terminator's word in a way sanitizers object to.
template <class Char>
std::size_t lengthOf(const Char* text)
{
    return std::char_traits<Char>::length(text);
}

template <class Char>
Char* copyPadded(Char* dest, const Char* source, std::size_t n)
{
    std::size_t i = 0;
    for (; i < n && source[i]; ++i)
        dest[i] = source[i];
    for (; i < n; ++i)
        dest[i] = 0;
    return dest;
}

template <class Char>
std::size_t copyBounded(Char* dest, const Char* source, std::size_t n)
{
    std::size_t i = 0;
    if (n > 0) {
        for (; i + 1 < n && source[i]; ++i)
            dest[i] = source[i];
        dest[i] = 0;
    }
    return i + lengthOf(source + i);
}

template <class Char>
std::size_t appendBounded(Char* dest, const Char* source, std::size_t n)
{
    std::size_t destLength = 0;
    while (destLength < n && dest[destLength])
        ++destLength;
    if (destLength == n)
        return n + lengthOf(source); // no terminator inside n: there is no room to append into
    std::size_t i = 0;
    for (; destLength + i + 1 < n && source[i]; ++i)
        dest[destLength + i] = source[i];
    dest[destLength + i] = 0;
    return destLength + i + lengthOf(source + i);
}

int foldedCompare(const char16_t* a, const char16_t* b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        const int fa = static_cast<int>(FoldAscii(a[i]));
        const int fb = static_cast<int>(FoldAscii(b[i]));
        if (fa != fb)
            return fa - fb;
        if (fa == 0)
            return 0;
    }
    return 0;
}

bool foldedPrefix(const char* text, const char* needle)
{
    for (; *needle; ++text, ++needle) {
        if (FoldAscii(static_cast<unsigned char>(*text)) != FoldAscii(static_cast<unsigned char>(*needle)))
            return false;
    }
    return true;
}

} // namespace

std::size_t Strlen(const char* text) { return std::strlen(text); }
std::size_t Strlen(const char16_t* text) { return lengthOf(text); }
std::size_t Strlen(const char32_t* text) { return lengthOf(text); }

char* Strcpy(char* dest, const char* source) { return std::strcpy(dest, source); }

char16_t* Strcpy(char16_t* dest, const char16_t* source)
{
    std::char_traits<char16_t>::copy(dest, source, lengthOf(source) + 1);
    return dest;
}

char* Strncpy(char* dest, const char* source, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        dest[i] = source[i];
        if (!source[i])
            break;
    }
    return dest;
}

char* StrncpyPadded(char* dest, const char* source, std::size_t n) { return copyPadded(dest, source, n); }
char16_t* StrncpyPadded(char16_t* dest, const char16_t* source, std::size_t n)
{
    return copyPadded(dest, source, n);
}

std::size_t Strlcpy(char* dest, const char* source, std::size_t n) { return copyBounded(dest, source, n); }
std::size_t Strlcpy(char16_t* dest, const char16_t* source, std::size_t n)
{
    return copyBounded(dest, source, n);
}

std::size_t Strlcat(char* dest, const char* source, std::size_t n) { return appendBounded(dest, source, n); }
std::size_t Strlcat(char16_t* dest, const char16_t* source, std::size_t n)
{
    return appendBounded(dest, source, n);
}

int Strncmp(const char* a, const char* b, std::size_t n) { return std::strncmp(a, b, n); }

int Stricmp(const char16_t* a, const char16_t* b) { return foldedCompare(a, b, static_cast<std::size_t>(-1)); }
int Strnicmp(const char16_t* a, const char16_t* b, std::size_t n) { return foldedCompare(a, b, n); }

const char16_t* Strchr(const char16_t* text, char16_t unit)
{
    for (;; ++text) {
        if (*text == unit)
            return text;
        if (!*text)
            return nullptr;
    }
}

const char* Strrchr(const char* text, char unit) { return std::strrchr(text, unit); }

const char* Strstr(const char* text, const char* needle) { return std::strstr(text, needle); }

const char* Stristr(const char* text, const char* needle)
{
    for (;; ++text) {
        if (foldedPrefix(text, needle))
            return text;
        if (!*text)
            return nullptr;
    }
}

char16_t ToLower(char16_t unit) { return static_cast<char16_t>(FoldAscii(unit)); }

const char* GetTextLine(const char* begin, const char* end, const char** nextLine)
{
    if (begin >= end) {
        if (nextLine)
            *nextLine = end;
        return begin;
    }
    const char* p = begin;
    while (p < end && *p != '\r' && *p != '\n')
        ++p;
    if (nextLine) {
        const char* next = p;
        if (next < end) {
            const char first = *next++;
            if (next < end && (*next == '\r' || *next == '\n') && *next != first)
                ++next;
        }
        *nextLine = next;
    }
    return p;
}

} // namespace StdC
} // namespace Yarro
