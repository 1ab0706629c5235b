#pragma once
// The small text tools of the HTTP side: splitting a URL, finding and copying header values,
// the status code of a status line and percent-encoded URL parameters.

#include <cstdint>

// Splits "scheme://host:port/rest"; returns the rest (leading blanks skipped). The port is the
// given one (1 to 65535, port given 1), else 443 for "https" and 80 otherwise (port given 0).
// Outputs may be null.
const char* WexoLibUrlSplitFull(const char* url, char* scheme, std::int32_t schemeSize, char* host, std::int32_t hostSize,
                                std::int32_t* port, std::int32_t* secure, std::int32_t* portGiven);
const char* WexoLibUrlSplit(const char* url, char* scheme, std::int32_t schemeSize, char* host, std::int32_t hostSize,
                            std::int32_t* port, std::int32_t* secure);

// The value of the first header line named `name` (ignoring case; the status line never
// matches), blanks after the colon skipped; null when absent or the name is over 61 characters.
const char* WexoLibHeaderFind(const char* header, const char* name);
// Copies a value up to the line end that no blank or tab follows, joining continuation lines.
// With a null destination: the size needed with the terminator. Otherwise 0, or -1 when it does
// not fit (the destination is then empty). `end` receives where the value ended.
std::int32_t WexoLibHeaderCopyValue(const char* value, char* destination, std::int32_t size, const char** end);
// Find and copy; -1 when absent or when it does not fit. `client` is not used.
std::int32_t WexoLibHeaderGet(const void* client, const char* header, const char* name, char* destination, std::int32_t size,
                              const char** end);

// The number after the first run of blanks of the status line; 0 without digits or when out of
// range.
std::int32_t WexoLibStatusCode(const char* statusLine);

// Appends `prefix` unchanged and `value` percent-encoded: a byte passes when table[byte] is not
// 0. Returns the full length of the result; stores and terminates as WexoLibPrintf does.
std::int32_t WexoLibUrlAppendEscaped(char* url, std::int32_t size, const char* prefix, const char* value,
                                     const std::uint8_t* escapeTable);
// With the URL table: only "0"-"9", "A"-"Z" and "a"-"z" pass.
std::int32_t WexoLibUrlAppend(char* url, std::int32_t size, const char* prefix, const char* value);
std::int32_t WexoLibUrlAppendInt(char* url, std::int32_t size, const char* prefix, std::int32_t value);
