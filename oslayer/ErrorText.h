#pragma once
// The system's message texts for Windows error numbers (FormatMessageW with
// FORMAT_MESSAGE_FROM_SYSTEM): the layer's own table of the numbers it reports.

#include "oslayer/WinError.h"

#include <string>

namespace oslayer {

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;

// Fills `text` with the message of `messageId`, ended by "\r\n" as the system writes it, and
// returns its length in characters. `source` and `languageId` are accepted (the table is
// English). 0, `text` untouched and ERROR_MR_MID_NOT_FOUND for a number without a message, or
// without FORMAT_MESSAGE_FROM_SYSTEM.
DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId, std::u16string& text);

} // namespace oslayer
