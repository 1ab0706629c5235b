#include "oslayer/ErrorMode.h"

#include <atomic>

namespace oslayer {

namespace {
std::atomic<unsigned> gErrorMode {0};
}

unsigned SetErrorMode(unsigned mode)
{
    return gErrorMode.exchange(mode);
}

} // namespace oslayer
