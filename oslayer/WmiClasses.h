#pragma once
// The WMI classes of the stand-in, each answered from this machine's hardware facts.

#include "oslayer/Wmi.h"

#include <string>
#include <vector>

namespace oslayer {

// Fills `objects` with every instance of `className` that meets `condition` (a WQL condition,
// empty for none). False for a class the stand-in does not know.
bool QueryWmiClass(const std::string& className, const std::string& condition, std::vector<WbemClassObject>& objects);

} // namespace oslayer
