#pragma once
// Some cases need a library as a new process has it (process-wide state not yet touched by the
// cases before them). They run their body again in a child process of the same test program that
// runs only them.

#include <string>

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

} // namespace VelmarTest
