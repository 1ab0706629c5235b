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

} // namespace VelmarTest
