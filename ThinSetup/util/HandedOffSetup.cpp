#include "ThinSetup/util/HandedOffSetup.h"

#include <mutex>
#include <utility>

namespace Velmar {
namespace ThinSetup {

namespace {

std::mutex& lock()
{
    static std::mutex mutex;
    return mutex;
}

// Never destroyed: the process ends through ExitProcess, which runs no destructor.
oslayer::ShellProcess& process()
{
    static auto* kept = new oslayer::ShellProcess;
    return *kept;
}

} // namespace

void HandedOffSetup::keep(oslayer::ShellProcess started)
{
    std::lock_guard<std::mutex> hold(lock());
    process() = std::move(started);
}

bool HandedOffSetup::kept()
{
    std::lock_guard<std::mutex> hold(lock());
    return process().valid();
}

int HandedOffSetup::waitForExitCode()
{
    std::lock_guard<std::mutex> hold(lock());
    oslayer::DWORD code = 0;
    if (oslayer::WaitForSingleObject(process(), oslayer::INFINITE) != oslayer::WAIT_OBJECT_0
        || !oslayer::GetExitCodeProcess(process(), code))
        return -1;
    return static_cast<int>(code);
}

} // namespace ThinSetup
} // namespace Velmar
