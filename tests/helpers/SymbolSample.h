#pragma once
// The symbol sample (symbols/SymbolSample.cpp): a small C++ program compiled at test time for the
// Windows targets, whose decorated names the undecorator and the symbol readers are checked on,
// or for this host with debug information, whose names the demangler is checked on.

#include <cstdint>
#include <string>
#include <vector>

namespace VelmarTest {

// Compiles the sample with `compilerArgs` (e.g. "clang --target=i686-pc-windows-msvc" or
// "g++ -g") into `folder`; returns the object file, or empty with the compiler's output in `error`.
std::string buildSymbolSample(const std::string& compilerArgs, const std::string& folder, std::string* error);

// The names that `lister` ("nm" or "llvm-nm") reports as defined in `file`, one each, in order.
std::vector<std::string> definedSymbols(const std::string& lister, const std::string& file);
// The same for several files, listed by one run of `lister`.
std::vector<std::string> definedSymbols(const std::string& lister, const std::vector<std::string>& files);

// Runs `command` with `lines` on its standard input, one a line; returns its output lines.
std::vector<std::string> filterLines(const std::string& command, const std::vector<std::string>& lines);

// The sample linked by lld-link into a 64-bit DLL with a program database (at `folder`/sample.pdb,
// preferred base 0x180000000); returns the PDB's path, or empty with the tools' output in `error`.
std::string buildSamplePdb(const std::string& folder, std::string* error);

// What llvm-pdbutil shows of a program database, with image offsets (RVAs).
struct PdbReference {
    struct Function {
        std::string name;
        std::uint32_t rva;
        std::uint32_t size;
    };
    struct Public {
        std::string name;
        std::uint32_t rva;
        bool function;
    };
    struct Line {
        std::uint32_t rva;
        std::uint32_t end; // of its block
        std::uint32_t line;
        std::string file;
    };
    std::vector<Function> functions;
    std::vector<Public> publics;
    std::vector<Line> lines;
};
PdbReference readPdbReference(const std::string& pdb);

// The sample's program database and its reference, built once per test process.
struct SamplePdb {
    std::string path;
    PdbReference reference;
};
const SamplePdb& samplePdb();

} // namespace VelmarTest
