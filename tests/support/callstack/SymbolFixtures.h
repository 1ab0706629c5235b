#pragma once
// What the symbol look-up tests share: paths in 16 bits, whole files, and one look-up's answer.

#include "support/callstack/AddressRep.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace SymbolFixtures {

inline std::u16string u16(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

inline void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string sourceDir()
{
    const char* dir = std::getenv("VELMAR_SOURCE_DIR");
    return dir ? dir : ".";
}

inline std::string demangled(const std::string& raw)
{
    char buffer[1024];
    Yarro::Callstack::DemangleItaniumName(raw.c_str(), buffer, sizeof buffer);
    return buffer;
}

struct Answer {
    int found;
    std::string name;
    int offset;
    std::string file;
    int line;
};

// Function and file-and-line of one address.
inline Answer ask(Yarro::Callstack::IAddressRepLookupBase& reader, std::uint64_t address)
{
    using namespace Yarro::Callstack;
    FixedString8 texts[kARTCount];
    int values[kARTCount] = {};
    const int found = reader.GetAddressRep(kARTFlagFunction | kARTFlagFileLine, address, texts, values);
    return Answer{found, texts[kARTFunction].c_str(), values[kARTFunction], texts[kARTFileLine].c_str(),
                  values[kARTFileLine]};
}

} // namespace SymbolFixtures
