// Map files of any text. The first byte picks the reader (Microsoft, GNU, SN, Apple) and whether
// it loads at once; the rest is the map. Look-ups at addresses taken from the input must answer
// with a terminated name and an offset below 64 KiB.

#include "common/FuzzSupport.h"
#include "support/callstack/MapFile.h"
#include "support/callstack/MapFileMSVC.h"

#include <cstring>
#include <memory>
#include <string>

using namespace Yarro::Callstack;
using VelmarFuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned pick = data[0];
    const std::string path = VelmarFuzz::writeScratchFile("input.map", data + 1, size - 1);
    const std::u16string path16(path.begin(), path.end());
    std::unique_ptr<ISymbolFileLookup> reader;
    switch (pick & 3) {
    case 0: reader.reset(new MapFileMSVC); break;
    case 1: reader.reset(new MapFileGCC3); break;
    case 2: reader.reset(new MapFileSN); break;
    default: reader.reset(new MapFileApple); break;
    }
    reader->SetOption(kSFOptionOffline, 1);
    if (pick & 4)
        reader->SetOption(kSFOptionLazyLoad, 1);
    reader->Init(path16.c_str(), (pick & 8) != 0);
    if (pick & 16)
        reader->SetBaseAddress(0x10000000);
    for (std::size_t i = 1; i + 8 <= size && i < 1 + 8 * 16; i += 8) {
        std::uint64_t address;
        std::memcpy(&address, data + i, sizeof address);
        FixedString8 texts[kARTCount];
        int values[kARTCount] = {};
        const int found = reader->GetAddressRep(kARTFlagAll, address, texts, values);
        VelmarFuzz::touch(texts[kARTFunction].c_str());
        VelmarFuzz::touch(texts[kARTFileLine].c_str());
        if (found & kARTFlagFunction)
            check(values[kARTFunction] >= 0 && values[kARTFunction] < 65536, "an offset below 64 KiB");
    }
    reader->Shutdown();
    return 0;
}
