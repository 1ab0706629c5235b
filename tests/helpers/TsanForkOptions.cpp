// For a test program whose cases run in children forked while the test process already has
// threads (a local server's, or those earlier cases left, such as Qt's pooled ones), and whose
// children start threads of their own. ThreadSanitizer refuses new threads after such a fork by
// default, because a lock held by a thread that the child lost could never be released there. The
// children of these programs never touch what the parent's threads own (they reach a server only
// through its socket), and the runtime keeps its own state consistent across fork, so the program
// lets them run. Added to a program by `target_sources(<test> PRIVATE …/TsanForkOptions.cpp)`.
extern "C" const char VelmarTsanProgramOptions[] = "halt_on_error=1:die_after_fork=0";
