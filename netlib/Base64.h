#pragma once
// Base64 of RFC 4648 (standard alphabet, "=" padding). Decoding skips blanks, tabs, carriage
// returns and line feeds and ignores whatever follows the pad characters.

#include <cstdint>

// The text of `length` bytes, terminated; `text` must hold 4 * ((length + 2) / 3) + 1 bytes.
// Returns the text length.
std::int32_t Base64Encode(std::int32_t length, const std::uint8_t* bytes, char* text);
// -1 without writing when `textSize` is below 4 * ((length + 2) / 3) + 1.
std::int32_t Base64EncodeWithTable(const std::uint8_t* bytes, std::int32_t length, char* text, std::int32_t textSize,
                                   const char* alphabet);

// Decodes at most `length` characters (stopping at a terminator): the byte count, or 0 when the
// text is not Base64. A null output only counts.
std::int32_t Base64Decode(std::int32_t length, const char* text, std::uint8_t* bytes);
// With an output: 1 on success, 0 on failure (also for empty text); without: the byte count.
std::int32_t Base64DecodeChecked(std::int32_t length, const char* text, std::uint8_t* bytes);
// Into `outSize` bytes: 0 also when the result does not fit.
std::int32_t Base64DecodeBounded(const char* text, std::int32_t length, std::uint8_t* bytes, std::int32_t outSize);
// The decoder; `table` has 80 entries for "+" to "z": the value, or -1 for a non-alphabet byte.
std::int32_t Base64DecodeWithTable(const char* text, std::int32_t length, std::uint8_t* bytes, std::int32_t outSize,
                                   const std::int8_t* table);

// The standard alphabet and its decoding table.
extern const char kBase64Alphabet[65];
extern const std::int8_t kBase64DecodeTable[80];

// Packs `count` bytes, least significant bits first, into ceil(8 * count / 7) bytes that all have
// bit 7 set, then a terminator when `terminate` is set. Returns the position after the last packed
// byte, or null without writing when `outputSize` is too small.
std::uint8_t* WexoLibEncode7Bit(std::uint8_t* output, std::int32_t outputSize, const std::uint8_t* bytes,
                                std::int32_t count, std::int32_t terminate);
