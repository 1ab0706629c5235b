#pragma once
// GetDateFormatA and GetTimeFormatA for the user-default locale: the user's LC_TIME settings.
// Short dates use the locale's date format (D_FMT), times its time format (T_FMT). Long dates have
// one fixed form built from the locale's names: "<weekday>, <month> <day>, <year>", for example
// "Tuesday, January 2, 2024" in the C locale.

#include "oslayer/WinError.h"

#include <ctime>

namespace oslayer {

constexpr DWORD DATE_SHORTDATE = 0x00000001;
constexpr DWORD DATE_LONGDATE = 0x00000002;

// Both write the text and its terminator into `buffer` and return the units written with the
// terminator; with `size` 0 they return the size needed and write nothing. On failure they return
// 0 and set the last error: ERROR_INSUFFICIENT_BUFFER, or ERROR_INVALID_PARAMETER for a field out
// of range or unknown flags.
int GetDateFormatA(DWORD flags, const std::tm& date, char* buffer, int size);
int GetTimeFormatA(DWORD flags, const std::tm& time, char* buffer, int size);

} // namespace oslayer
