#pragma once
// Bounded string and memory functions of the networking library, its 32-bit text hash and its
// wildcard comparison. Sizes count a destination's bytes with its terminator, counts without.
// Case folding is "A" to "Z" only, on unsigned bytes.

#include <cstdint>

void WexoLibMemClear(void* buffer, std::int32_t count);
void WexoLibMemCopy(void* destination, const void* source, std::int32_t count);
// Copies the smaller of the two counts.
void WexoLibMemCopyBounded(void* destination, std::int32_t destinationSize, const void* source, std::int32_t sourceCount);
void WexoLibMemSet(void* buffer, std::int32_t byte, std::int32_t count);

// The difference of the first differing folded bytes as signed 8-bit values; 0 when equal.
std::int32_t WexoLibStrICmp(const char* a, const char* b);
// The same over at most n bytes; 0 when n is 0.
std::int32_t WexoLibStrNICmp(const char* a, const char* b, std::int32_t n);
// The first place of `pattern` in `text` ignoring case; null when either is null or empty.
char* WexoLibStrIStr(const char* text, const char* pattern);
std::int32_t WexoLibStrNLen(const char* text, std::int32_t n);
// At most size - 1 bytes, terminated; null and nothing written when size is below 1.
char* WexoLibStrCopy(char* destination, const char* source, std::int32_t size);
// At most `count` bytes of `source` and at most size - 1 bytes, terminated; the bytes copied.
std::int32_t WexoLibStrCopySub(char* destination, std::int32_t size, const char* source, std::int32_t count);
// Appends within `size` and terminates; the resulting length (0 when size is below 1).
std::int32_t WexoLibStrCat(char* destination, const char* source, std::int32_t size);

// Not a digest: a mixing value for identifiers.
std::uint32_t WexoLibHashString(const char* text);

// 0 when `text` matches `pattern`, where "*" stands for one or more bytes (never none); else a
// non-zero difference.
std::int32_t WexoLibWildcardCompare(const char* text, const char* pattern, std::int32_t ignoreCase);
std::int32_t WexoLibWildcardCompareNoCase(const char* text, const char* pattern);

// "A" to "Z" to lower case; every other byte unchanged.
inline unsigned char WexoLibFoldByte(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}
