#pragma once
// What the fuzz programs share: the input as a C string, a scratch folder of the process for the
// readers that take a path, a stand-in machine of its own, a quiet Qt, and a check that stops the
// run with a message.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace VelmarFuzz {

// The input up to its first NUL, terminated, in a heap block of exactly that size, so that
// AddressSanitizer catches any read past the terminator.
struct CString {
    std::unique_ptr<char[]> text;
    std::size_t length = 0; // without the terminator
};
CString cString(const uint8_t* data, std::size_t size);

// A folder of this process's own below $TMPDIR (or /tmp), removed when the program ends normally.
const std::string& scratchFolder();

// <scratch>/machine, the stand-in machine of this process: VELMAR_MACHINE_ROOT names it before the
// first input and before a fuzzer's own start-up, so that no input reads or leaves state on a
// machine that other fuzzers, tests or earlier runs share, and each run takes the same path. (What
// the libraries do as they load goes to the machine the environment names.)
const std::string& machineRoot();

// Writes the bytes to <scratch>/<name> and returns the path; aborts when it cannot.
std::string writeScratchFile(const std::string& name, const uint8_t* data, std::size_t size);

// A fixed stream of "random" bytes for code under test that draws some: restarted for each input
// (restartRandom), so that an input takes the same path on every run.
void restartRandom();
void randomBytes(std::uint8_t* buffer, std::size_t length);

// Makes libcrypto draw from that stream too (its replaceable source of random bytes).
void fixLibcryptoRandom();

// Drops Qt's messages: some readers report every bad input, which would drown libFuzzer's output.
void silenceQt();

// Reads a returned text to its end, so that a dangling or unterminated one is caught.
void touch(const char* text);

// A broken promise of the code under test: prints `what` and aborts, so libFuzzer keeps the input.
void check(bool condition, const char* what);

} // namespace VelmarFuzz
