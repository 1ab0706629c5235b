// Files of any bytes under each recognised extension: the kind found must be one of the kinds.

#include "common/FuzzSupport.h"
#include "support/callstack/AddressRep.h"

#include <string>

using VelmarFuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (const char* name : {"input.map", "input.pdb", "input.txt", "input.bin"}) {
        const std::string path = VelmarFuzz::writeScratchFile(name, data, size);
        const std::u16string path16(path.begin(), path.end());
        const int kind = Yarro::Callstack::DetectSymbolFileKind(path16.c_str());
        check(kind >= 0 && kind <= 7, "a known kind");
    }
    return 0;
}
