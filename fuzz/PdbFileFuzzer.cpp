// Program databases of any bytes: the symbol engine loads them or refuses them, and look-ups at
// addresses taken from the input answer with names and lines of bounded size, never a crash.

#include "common/FuzzSupport.h"
#include "oslayer/DbgHelp.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace oslayer;
    using VelmarFuzz::check;
    const std::string path = VelmarFuzz::writeScratchFile("input.pdb", data, size);
    static int context;
    if (!SymInitialize(&context, nullptr, false))
        return 0;
    constexpr std::uint64_t kBase = 0x180000000;
    if (SymLoadModule64(&context, nullptr, path.c_str(), nullptr, kBase, 0) == kBase) {
        for (std::size_t i = 0; i + 4 <= size && i < 4 * 64; i += 4) {
            std::uint32_t offset;
            std::memcpy(&offset, data + i, sizeof offset);
            SYMBOL_INFO symbol;
            symbol.MaxNameLen = 2048;
            std::uint64_t displacement = 0;
            if (SymFromAddr(&context, kBase + (offset & 0xFFFFF), &displacement, &symbol)) {
                check(symbol.Name.size() <= 2048, "a bounded name");
                check(symbol.Tag == SymTagFunction || symbol.Tag == SymTagPublicSymbol, "a known tag");
            }
            IMAGEHLP_LINE64 line;
            SymGetLineFromAddr64(&context, kBase + (offset & 0xFFFFF), nullptr, &line);
            VelmarFuzz::touch(line.FileName.c_str());
        }
    }
    SymCleanup(&context);
    return 0;
}
