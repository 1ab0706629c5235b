#pragma once
// A small non-validating XML reader that works in place on a terminated text: no tree, no
// allocation. Positions are pointers into the text (an element's is the address of its "<");
// null means not found. Paths are tag names joined by "."; "%*c" in a name matches any bytes up
// to and including the first c ("%*:Envelope" matches "s:Envelope"). A path that begins with "."
// searches inside the element at the position.

#include <cstdint>

const char* XmlReaderFind(const char* position, const char* path);
// The next element after the one at `position` with the same tag name; null when the enclosing
// element or the text ends first.
const char* XmlReaderNext(const char* position);
// The first non-blank byte after the element (or processing instruction, comment, declaration)
// at `position`; null when the text ends first or `position` is not at "<".
const char* XmlReaderSkip(const char* position);
// The same; `complete` (when not null) is 1 when the element was closed.
const char* XmlReaderSkipElement(const char* position, std::int32_t* complete);

// The element's text, entities decoded (CDATA as it stands), blanks trimmed; its length, or -1
// when `output` is null or `size` below 1. An absent or "/>" element gives `defaultText` (-1 when
// that is null).
std::int32_t XmlReaderGetText(const char* position, char* output, std::int32_t size, const char* defaultText);
// The content as a decimal number (saturating); content without digits gives 0, an absent or "/>"
// element the default.
std::int64_t XmlReaderGetInteger64(const char* position, std::int64_t defaultValue);
std::int32_t XmlReaderGetInteger(const char* position, std::int32_t defaultValue);
// Four numbers of 0 to 255 joined by "." (the first the most significant byte), else the default.
std::uint32_t XmlReaderGetAddress(const char* position, std::uint32_t defaultValue);
// The attribute's value, entities decoded; its length, or -1 as for GetText. An absent attribute
// gives `defaultText`.
std::int32_t XmlReaderGetAttribute(const char* position, const char* name, char* output, std::int32_t size,
                                   const char* defaultText);
// The first byte of the attribute's value (after "=" and blanks), or null.
const char* XmlReaderFindAttribute(const char* position, const char* name);
