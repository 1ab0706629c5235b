#pragma once
// SetErrorMode: the process's error mode. No system dialog ever appears here for an empty drive;
// the mode is kept so that callers can set and restore it as they do on Windows.

namespace oslayer {

constexpr unsigned SEM_FAILCRITICALERRORS = 0x0001;
constexpr unsigned SEM_NOOPENFILEERRORBOX = 0x8000;

// Sets the mode and returns the previous one.
unsigned SetErrorMode(unsigned mode);

} // namespace oslayer
