#pragma once
// Every case of a test program in a process of its own, without paying a program start for each:
// the program loads once, lists the cases it is asked to run, and forks one child per case, in
// turn, before anything of the tests ran (no application object, no case state). Each child has
// its own output folder and machine root (enterForkedTestProcess), runs its one case and exits,
// so a case sees a process and a root as fresh as when each case was a program run of its own.

#include <sys/types.h>

namespace VelmarTest {

// Called by the test mains after InitGoogleTest, before the application object exists. When
// VELMAR_CASE_PROCESSES is "1" (velmar_add_test compiles it in) and more than one case is
// selected, runs each in a child and returns main's exit status (0 when every case passed);
// the child, and a process that is to run its tests itself, get -1 and go on as a plain gtest
// main. A case that runs longer than VELMAR_CASE_TIMEOUT seconds is killed and fails.
int runEachCaseInItsOwnProcess(int argc, char** argv);

// RUN_ALL_TESTS for the test mains. When a suite's set-up or tear-down fails, gtest marks the
// suite's cases skipped and lists them in "[  SKIPPED ]" rows, and ctest reports any run whose
// output holds such a row as skipped, whatever its exit status. Here those cases are listed as
// not run and the run ends as failed, so that a failed set-up shows as a failure.
// When VELMAR_CASE_TIMEOUT is set (velmar_add_test compiles it into a program that runs all its
// cases in one process), each case, and each stretch between them, is bounded by that many
// seconds: past it, the case is named in a "[  TIMEOUT ]" row, the processes the program started
// are killed, and the program exits with 1.
int runAllTests();

// fork() for a case: the thread that bounds the cases of runAllTests stops for the fork and starts
// again in this process after it, so that the child of a case that runs no threads of its own has
// only the thread that forked it, and may start threads and take locks as a new process would.
pid_t forkCase();

} // namespace VelmarTest
