#pragma once

#include "oslayer/ShellExecute.h"

namespace Velmar {
namespace ThinSetup {

// The copy of the setup that a silent run handed the install over to. A script that runs the
// setup silently learns how the install ended only from the exit code of the process it started:
// that process waits for the copy it handed over to, once it has let go of everything that copy
// waits for (the singleton), and ends with its code. An interactive run keeps none and ends at
// once, as it always has.
class HandedOffSetup {
public:
    // Keeps `process` until the run's end; called by the hand-off on the flow's thread.
    static void keep(oslayer::ShellProcess process);
    // Whether a copy was kept; read once the flow has ended.
    static bool kept();
    // Waits for the kept copy to end: its exit code (128 plus the signal that ended it).
    static int waitForExitCode();
};

} // namespace ThinSetup
} // namespace Velmar
