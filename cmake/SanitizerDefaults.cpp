// The sanitizer options of every program of a sanitizer tree (tests, the helper programs they
// start, fuzzers), compiled in so that a program run by hand behaves as in the test command. The
// runtimes read these before main; ASAN_OPTIONS, UBSAN_OPTIONS and TSAN_OPTIONS still override.
#include <cstddef>
#include <cstdint>

// Defined only in fuzz programs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) __attribute__((weak));

extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    // A parser keeps nothing between inputs, so a fuzzer checks for leaks. Qt keeps
    // process-lifetime allocations on purpose: in the other programs they would only be noise.
    // A null or misaligned access stops at a trap instruction (cmake/VelmarCompiler.cmake): the
    // runtime then prints the stack of the illegal instruction, as it does for a bad access.
    return LLVMFuzzerTestOneInput ? "abort_on_error=1:handle_sigill=1" : "abort_on_error=1:detect_leaks=0:handle_sigill=1";
}

extern "C" __attribute__((visibility("default"), used)) const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

// A test program whose cases need other ThreadSanitizer options defines this text, the whole
// option text. It is data, not a function: the runtime asks for its options before it can follow
// calls, so this function may make none.
extern "C" const char VelmarTsanProgramOptions[] __attribute__((weak));

extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options()
{
    return VelmarTsanProgramOptions ? VelmarTsanProgramOptions : "halt_on_error=1";
}
