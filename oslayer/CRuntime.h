#pragma once
// The run-time library functions whose Windows form the system relies on: the bounded digit
// conversions behind _ecvt and _fcvt, and the time-zone names.

#include <cstddef>

namespace oslayer {

// _ecvt_s / _fcvt_s: the digit string of `value` with `count` significant digits (_ecvt_s) or
// `count` digits after the decimal point (_fcvt_s), terminated, into `buffer`. `decimalPoint` gets
// the point's position relative to the first digit, `sign` non-zero for a negative value.
// 0 on success; EINVAL (buffer empty) or ERANGE (digits do not fit, buffer emptied).
int _ecvt_s(char* buffer, std::size_t size, double value, int count, int* decimalPoint, int* sign);
int _fcvt_s(char* buffer, std::size_t size, double value, int count, int* decimalPoint, int* sign);

// _get_tzname: the standard (index 0) or daylight (index 1) zone name after tzset. `length` gets
// the size the name needs with its terminator. 0 on success; EINVAL for a bad index or a buffer
// that is too small (then emptied when it has room for a terminator).
int _get_tzname(std::size_t* length, char* buffer, std::size_t size, int index);

} // namespace oslayer
