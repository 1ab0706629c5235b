#pragma once
// Runs a part of a test in a forked child: telemetry's configuration and log writer are
// process-wide and read once, so each case that starts them needs a process of its own, and cases
// that need an ordinary user drop to it there. Assertions inside the child print as usual; the
// parent records one failure when the child failed or died.

#include <functional>
#include <sys/types.h>

namespace TelemetryTest {

constexpr uid_t kNobodyUid = 65534;
constexpr gid_t kNobodyGid = 65534;

// Runs `body` in a child, as `uid`/`gid` when given (the caller must be root for that), and
// expects it to end without a failed assertion.
void runInChild(const std::function<void()>& body, uid_t uid = static_cast<uid_t>(-1),
                gid_t gid = static_cast<gid_t>(-1));

} // namespace TelemetryTest
