#pragma once
// Some cases need the thread library as a new process has it (an empty record pool, the
// processor rotation at its start). They run their body again in a child process of this test
// program that runs only them.

#include <string>

namespace ThreadTest {

// True inside that child.
bool InFreshProcess();

// Runs the current test alone in a child process with `environment` ("NAME=value ...") added;
// returns its exit code and puts its output into `output`.
int RunCurrentTestInFreshProcess(std::string* output, const std::string& environment = {});

} // namespace ThreadTest
