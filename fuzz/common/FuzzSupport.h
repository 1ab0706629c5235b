#pragma once
// What the fuzz programs share: the input as a C string, a scratch folder of the process for the
// readers that take a path, a quiet Qt, and a check that stops the run with a message.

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

// Writes the bytes to <scratch>/<name> and returns the path; aborts when it cannot.
std::string writeScratchFile(const std::string& name, const uint8_t* data, std::size_t size);

// Drops Qt's messages: some readers report every bad input, which would drown libFuzzer's output.
void silenceQt();

// Reads a returned text to its end, so that a dangling or unterminated one is caught.
void touch(const char* text);

// A broken promise of the code under test: prints `what` and aborts, so libFuzzer keeps the input.
void check(bool condition, const char* what);

} // namespace VelmarFuzz
