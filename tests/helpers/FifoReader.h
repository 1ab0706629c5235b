#pragma once
// Whether a read of the layer ends without waiting on a FIFO that another account put at a name
// the read opens: a reader held in the FIFO's open would wait for a writer for ever.

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <string>
#include <unistd.h>

namespace VelmarTest {

// Runs `read` on a thread of its own. When it has not ended within the (generous) bound, the
// FIFO at `fifo` is opened for writing and closed again, which frees a reader held in its open,
// and the answer is false; the thread is always joined.
inline bool endsWithoutWaitingOnFifo(const std::string& fifo, const std::function<void()>& read)
{
    std::future<void> done = std::async(std::launch::async, read);
    if (done.wait_for(std::chrono::seconds(30)) == std::future_status::ready)
        return true;
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
    }
    return false;
}

} // namespace VelmarTest
