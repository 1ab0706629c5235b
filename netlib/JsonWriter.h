#pragma once
// A JSON writer of nested objects with string and integer members, directly in the caller's
// buffer. The first 22 bytes hold the writer's state (write position, size, depth, flags) in
// front of the document; JsonWriterFinish blanks them and returns the document. One document is
// written at a time in the process: comma placement follows the last document updated.
//
// Results: 0 success; -1 no room (the document is cut); -2 the buffer is not in use (never
// initialised, too small, or finished); -3 no object is open.

#include <cstdint>

constexpr std::int32_t kJsonWriterIndent = 1;

// Zero-fills `size` bytes; from 23 bytes on, starts the document "{".
void JsonWriterInit(char* buffer, std::int32_t size, std::int32_t flags);
std::int32_t JsonWriterBeginObject(char* buffer, const char* name);
std::int32_t JsonWriterEndObject(char* buffer);
// A member with a name (none when null); the value (null as null) in quotes when `quoted`.
// The value is escaped, the name is not. Nothing is written when the member does not fit.
std::int32_t JsonWriterAddValue(char* buffer, const char* name, const char* value, std::int32_t quoted);
std::int32_t JsonWriterAddString(char* buffer, const char* name, const char* text);
std::int32_t JsonWriterAddInteger(char* buffer, const char* name, std::int64_t value);
// Closes the document's own object and returns the document text; a buffer not in use comes
// back unchanged.
char* JsonWriterFinish(char* buffer);
