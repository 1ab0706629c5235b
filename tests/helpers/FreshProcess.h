#pragma once
// Some cases need a library as a new process has it (process-wide state not yet touched by the
// cases before them). They run their body again in a child process of the same test program that
// runs only them.

#include <string>
#include <sys/types.h>
#include <vector>

namespace VelmarTest {

// True inside that child.
bool inFreshProcess();

// Runs the current test alone in a new process of this test program with `environment`
// ("NAME=value ...") added and `arguments` (already quoted for the shell) after the program's
// own; returns its exit code and puts its output into `output`.
int runCurrentTestInFreshProcess(std::string* output, const std::string& environment = {},
                                 const std::string& arguments = {});

// For a case that needs the whole process as a new one has it: outside that child, runs the
// current test there, expects it to pass and returns true (the case is then done); inside the
// child, returns false and the case goes on.
bool ranCurrentTestInFreshProcess();

// Starts the current test alone in a new process of this test program, with `environment`
// ("NAME=value" entries) added to this process's own, as `uid`/`gid` when they are given (not
// -1). Unlike a child forked from a process whose other threads may hold locks (the allocator's,
// the logger's, Qt's), the new process starts the program afresh, so its part of the case may run
// anything. Its output goes where this process's goes. Returns its id, or -1 when it could not be
// started; waitpid collects it (it exits with 127 when it could not take the ids or run).
pid_t startCurrentTestInFreshProcess(const std::vector<std::string>& environment,
                                     uid_t uid = static_cast<uid_t>(-1), gid_t gid = static_cast<gid_t>(-1));

// This process's environment with `added` ("NAME=value" entries) in place of the entries of the
// same names, for a program about to be executed; made before a fork, since a child of a threaded
// process should only execute.
std::vector<std::string> environmentWith(const std::vector<std::string>& added);

// startCurrentTestInFreshProcess, then waits for it and expects it to pass; its failures print as
// usual.
void expectPassInFreshProcess(const std::vector<std::string>& environment, uid_t uid = static_cast<uid_t>(-1),
                              gid_t gid = static_cast<gid_t>(-1));

} // namespace VelmarTest
