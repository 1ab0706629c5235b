#pragma once
// The current account and thread, as GetUserNameW and GetCurrentThreadId report them.

#include <cstdint>
#include <string>

namespace oslayer {

// The account name of the calling thread's effective user; false (last error set) when the
// user has no name.
bool GetUserNameW(std::u16string& name);
// UTF-8 form of GetUserNameW; empty when it fails.
std::string CurrentUserName();

// The kernel's id of the calling thread (the thread id Windows would report).
std::uint32_t GetCurrentThreadId();
std::uint32_t GetCurrentProcessId();

} // namespace oslayer
