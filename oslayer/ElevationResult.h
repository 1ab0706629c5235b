#pragma once
// The result of a program started elevated through a launcher (sudo, pkexec). A launcher's own
// exit code says nothing reliable about the program: a refusing sudo exits 1, which may be the
// program's own success code. So the caller listens on a socket with a name nobody can guess,
// hands the name to the program in VELMAR_ELEVATION_RESULT, and believes only a report that a
// root process sends there; the program sends its exit status when it exits.

#include "oslayer/WinError.h"

#include <string>

namespace oslayer {

constexpr const char* kElevationResultVariable = "VELMAR_ELEVATION_RESULT";

// The caller's end: a listening socket and its name. Closed with the object.
class ElevationResultChannel {
public:
    ElevationResultChannel() = default;
    ~ElevationResultChannel();
    ElevationResultChannel(ElevationResultChannel&& other) noexcept;
    ElevationResultChannel& operator=(ElevationResultChannel&& other) noexcept;
    ElevationResultChannel(const ElevationResultChannel&) = delete;
    ElevationResultChannel& operator=(const ElevationResultChannel&) = delete;

    // Opens a fresh channel; false with the last error set when it cannot.
    bool open();
    bool isOpen() const { return m_fd >= 0; }
    // What the program finds in kElevationResultVariable.
    const std::string& name() const { return m_name; }
    // After the launcher has ended with `launcherExitCode` (128 plus the signal that ended it):
    // the exit code that a root process reported. A program that reported its start but not its
    // end (killed, or ended without its exit handlers) ended as the launcher did, which passes on
    // the program's end (a signal as the same signal): `launcherExitCode`. ERROR_CANCELLED (1223)
    // when no program started (the launcher refused or failed). Closes the channel.
    DWORD collect(DWORD launcherExitCode = ERROR_CANCELLED);

private:
    int m_fd = -1;
    std::string m_name;
};

// The program's end, armed once per process: when this process runs as root and was given a
// channel, it reports its start there at once and its exit status on exit, and its own children
// are not given it.
// Called from the machine root's start-up, which every program of the layer links.
bool ArmElevationResultReport();

// Sends `exitCode` at once, for a program that ends without running its exit handlers (_exit);
// the report on exit is then not sent again. Nothing when the process has no channel.
void ReportElevationResult(int exitCode);

// Ends the process at once with `code`, as ExitProcess does (no static destructors, no exit
// handlers), after reporting `code` to an armed channel as a normal exit would: a program that
// ends this way still tells its elevating caller how it ended.
[[noreturn]] void ExitProcess(unsigned code);

} // namespace oslayer
