// The sender cases run telemetry in a child forked from the test while the test's HTTP server
// already serves on threads of its own; the child starts the senders' threads. ThreadSanitizer
// refuses new threads after such a fork by default, because a lock held by a thread that the
// child lost could never be released there. The children here never touch what the parent's
// threads own (they reach the server only through its socket), and the runtime keeps its own
// state consistent across fork, so this program lets them run.
extern "C" const char VelmarTsanProgramOptions[] = "halt_on_error=1:die_after_fork=0";
