#pragma once
// The ids of the processes now running, from the numeric entries of /proc, in ascending order.

#include <sys/types.h>
#include <vector>

namespace oslayer {

std::vector<pid_t> ListProcessIds();

} // namespace oslayer
