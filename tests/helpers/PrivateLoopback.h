#pragma once
// A loopback of the test's own: a network namespace that holds only an up loopback interface, so
// that a test may listen on a fixed port (a program's well-known one) whatever else runs on the
// machine, and whatever it starts reaches it there.

namespace VelmarTest {

// Moves the calling thread into a new network namespace with its loopback up. Call it first in
// main, before any other thread starts: the threads and programs started afterwards share it.
// False (and nothing changed) when the process may not make one (it needs root).
bool enterPrivateLoopback();

} // namespace VelmarTest
