// ELF files of any bytes: the reader reads headers, line programs and the symbol table, then
// answers look-ups at a few addresses taken from the input. A look-up the file cannot answer asks
// the system's addr2line, a process start each: four per input, where sixteen made this fuzzer
// half of the whole fuzz check's time.

#include "common/FuzzSupport.h"
#include "support/callstack/DWARF3File.h"

#include <cstring>
#include <string>

using namespace Yarro::Callstack;
using VelmarFuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = VelmarFuzz::writeScratchFile("input.elf", data, size);
    const std::u16string path16(path.begin(), path.end());
    DWARF3File reader;
    reader.SetOption(kSFOptionOffline, 1);
    check(reader.Init(path16.c_str(), true), "the reader always loads");
    check(reader.GetArangesSize() <= size, "the ranges copy is no larger than the file");
    for (std::size_t i = 0; i + 8 <= size && i < 8 * 4; i += 8) {
        std::uint64_t address;
        std::memcpy(&address, data + size - 8 - i, sizeof address);
        FixedString8 texts[kARTCount];
        int values[kARTCount] = {};
        reader.GetAddressRep(kARTFlagAll, address, texts, values);
        VelmarFuzz::touch(texts[kARTFunction].c_str());
        VelmarFuzz::touch(texts[kARTFileLine].c_str());
    }
    return 0;
}
