#pragma once
// The body of a thread or of a pool job.

namespace Yarro {
namespace Thread {

struct IRunnable {
    virtual ~IRunnable() = default;
    // The thread's or job's result.
    virtual int Run(void* context) = 0;
};

} // namespace Thread
} // namespace Yarro
