#include "netlib/WexoLibString.h"

#include <cstring>

namespace {

std::int32_t signedDifference(unsigned char a, unsigned char b)
{
    return static_cast<std::int32_t>(static_cast<std::int8_t>(a)) - static_cast<std::int32_t>(static_cast<std::int8_t>(b));
}

constexpr std::uint32_t kHashBlockMultiplier = 0x1A042E5B;
constexpr std::uint32_t kHashPositionMultipliers[16] = {
    0x28A74349, 0x37AAC989, 0x0A1BB3FB, 0x07CF29A1, 0x373FFD6B, 0x061B514D, 0x206BF9D5, 0x2E405531,
    0x07B76BB5, 0x2F478557, 0x33E08817, 0x1B1F6EEF, 0x2C92A617, 0x2B5D8E15, 0x19B34415, 0x1EFBF11F,
};

} // namespace

void WexoLibMemClear(void* buffer, std::int32_t count)
{
    if (count > 0)
        std::memset(buffer, 0, static_cast<std::size_t>(count));
}

void WexoLibMemCopy(void* destination, const void* source, std::int32_t count)
{
    if (count > 0)
        std::memmove(destination, source, static_cast<std::size_t>(count));
}

void WexoLibMemCopyBounded(void* destination, std::int32_t destinationSize, const void* source, std::int32_t sourceCount)
{
    WexoLibMemCopy(destination, source, destinationSize < sourceCount ? destinationSize : sourceCount);
}

void WexoLibMemSet(void* buffer, std::int32_t byte, std::int32_t count)
{
    if (count > 0)
        std::memset(buffer, byte & 0xFF, static_cast<std::size_t>(count));
}

std::int32_t WexoLibStrICmp(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        const unsigned char x = WexoLibFoldByte(static_cast<unsigned char>(*a));
        const unsigned char y = WexoLibFoldByte(static_cast<unsigned char>(*b));
        if (x != y)
            return signedDifference(x, y);
        if (!x)
            return 0;
    }
}

std::int32_t WexoLibStrNICmp(const char* a, const char* b, std::int32_t n)
{
    for (std::int32_t i = 0; i < n; ++i) {
        const unsigned char x = WexoLibFoldByte(static_cast<unsigned char>(a[i]));
        const unsigned char y = WexoLibFoldByte(static_cast<unsigned char>(b[i]));
        if (x != y)
            return signedDifference(x, y);
        if (!x)
            return 0;
    }
    return 0;
}

char* WexoLibStrIStr(const char* text, const char* pattern)
{
    if (!text || !pattern || !*text || !*pattern)
        return nullptr;
    const std::size_t length = std::strlen(pattern);
    for (const char* at = text; *at; ++at) {
        if (WexoLibStrNICmp(at, pattern, static_cast<std::int32_t>(length)) == 0)
            return const_cast<char*>(at);
    }
    return nullptr;
}

std::int32_t WexoLibStrNLen(const char* text, std::int32_t n)
{
    std::int32_t length = 0;
    while (length < n && text[length])
        ++length;
    return length;
}

char* WexoLibStrCopy(char* destination, const char* source, std::int32_t size)
{
    if (size < 1)
        return nullptr;
    std::int32_t i = 0;
    for (; i < size - 1 && source[i]; ++i)
        destination[i] = source[i];
    destination[i] = '\0';
    return destination;
}

std::int32_t WexoLibStrCopySub(char* destination, std::int32_t size, const char* source, std::int32_t count)
{
    if (size < 1)
        return 0;
    std::int32_t i = 0;
    for (; i < count && i < size - 1 && source[i]; ++i)
        destination[i] = source[i];
    destination[i] = '\0';
    return i;
}

std::int32_t WexoLibStrCat(char* destination, const char* source, std::int32_t size)
{
    if (size < 1)
        return 0;
    std::int32_t at = WexoLibStrNLen(destination, size - 1);
    for (; at < size - 1 && *source; ++at, ++source)
        destination[at] = *source;
    destination[at] = '\0';
    return at;
}

std::uint32_t WexoLibHashString(const char* text)
{
    std::uint32_t hash = 0;
    for (std::uint32_t i = 0; text[i]; ++i) {
        if (i % 16 == 0)
            hash *= kHashBlockMultiplier;
        hash += static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])) * kHashPositionMultipliers[i % 16];
    }
    return hash;
}

std::int32_t WexoLibWildcardCompare(const char* text, const char* pattern, std::int32_t ignoreCase)
{
    std::int32_t result = 0;
    unsigned char t = 0;
    unsigned char p = 0;
    do {
        t = static_cast<unsigned char>(*text++);
        p = static_cast<unsigned char>(*pattern);
        if (ignoreCase) {
            t = WexoLibFoldByte(t);
            p = WexoLibFoldByte(p);
        }
        if (p == '*' && t != 0) {
            if (WexoLibWildcardCompare(text, pattern + 1, ignoreCase) == 0)
                return 0;
            continue; // the "*" stays and has consumed t
        }
        ++pattern;
        result = signedDifference(t, p);
    } while (t != 0 && p != 0 && result == 0);
    return result;
}

std::int32_t WexoLibWildcardCompareNoCase(const char* text, const char* pattern)
{
    return WexoLibWildcardCompare(text, pattern, 1);
}
