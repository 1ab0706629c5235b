#pragma once
// A compact double-to-text routine for telemetry and the hardware survey.

namespace Yarro {
namespace StdC {

// Writes `value` with at most `precision` decimals, rounded as the run-time library's fixed-point
// conversion rounds: trailing zeros and a bare point are dropped, magnitudes below 1 get a "0"
// before the point. With `exponentAllowed`, a value whose decimal exponent is below -4 or not below
// `precision` is written as a mantissa in this same form, "e", a sign and the exponent
// ("1.5e+12", "2.5e-7"). Infinity and NaN are written "inf", "-inf" and "nan".
// Returns `buffer`, or null when the text and its terminator do not fit in `capacity`; the buffer
// then holds as much as fits, terminated.
char* FormatDouble(double value, char* buffer, int capacity, int precision, bool exponentAllowed);

} // namespace StdC
} // namespace Yarro
