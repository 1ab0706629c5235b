#pragma once
// Where tests put their files, and a private machine root for each test.

#include <cstdint>
#include <string>

namespace VelmarTest {

// The test process's own output folder (VELMAR_TEST_OUT), created on first use.
std::string testOutDir();

// Called by every test program before any other static initialiser (the environment file that
// velmar_add_test generates). Unless the caller set them, VELMAR_TEST_OUT becomes a fresh folder
// below `outBase`, removed when the process ends, and VELMAR_MACHINE_ROOT its "machine-root";
// processes the test starts inherit both and share them. `shared` keeps `outBase`/`program`
// instead, from run to run, for a test that must see an earlier process's state.
void enterTestProcess(const char* outBase, const char* program, bool shared);

// Sets again what enterTestProcess set, for a program whose environment was applied before its
// shared libraries were initialised: the C library then went back to the one the program started
// with.
void restoreTestEnvironment();

// In a child forked from a test process before its tests ran (the case runner): unless the
// caller named them or the program shares its root, VELMAR_TEST_OUT becomes a new folder like the
// first process's, holding a copy of what that one held, removed when the child ends, and
// VELMAR_MACHINE_ROOT its "machine-root". Does nothing in the process that made the first folder.
void enterForkedTestProcess();

// A fresh, empty folder below testOutDir() named after the running test.
std::string makeTempDir(const std::string& hint = {});

// Sets VELMAR_MACHINE_ROOT to a fresh folder for the object's life and restores the old value.
// The folder is prepared as a machine root is (oslayer::PrepareMachineRoot): run as root, its
// shared folders are root's.
class ScopedMachineRoot {
public:
    ScopedMachineRoot();
    ~ScopedMachineRoot();
    ScopedMachineRoot(const ScopedMachineRoot&) = delete;
    ScopedMachineRoot& operator=(const ScopedMachineRoot&) = delete;

    const std::string& path() const { return m_path; }
    // <root>/<sub>
    std::string at(const std::string& sub) const { return m_path + "/" + sub; }

private:
    std::string m_path;
    std::string m_previous;
    bool m_hadPrevious = false;
};

// Runs `command` through /bin/sh and returns its standard output; `exitCode` gets the status.
std::string runShell(const std::string& command, int* exitCode = nullptr);

// Whether a program is on PATH (for checks that compare with a system tool).
bool haveProgram(const std::string& name);

// The threads of this process (its entries in /proc/self/task); 0 when they cannot be read.
int processThreads();

// The address a loaded module's own file gives `address` (what addr2line and readelf take): the
// module's load bias taken off, which is 0 for a fixed-address program. 0 when no module holds it.
std::uintptr_t fileAddressOf(const void* address);

} // namespace VelmarTest
