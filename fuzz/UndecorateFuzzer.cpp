// Microsoft decorated names: any text is undecorated or refused, never a crash; the output is
// always terminated within its size, and a name without "?" comes back unchanged.

#include "common/FuzzSupport.h"
#include "oslayer/UnDecorateSymbolName.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using VelmarFuzz::check;
    const VelmarFuzz::CString name = VelmarFuzz::cString(data, size);
    for (const oslayer::DWORD flags : {oslayer::DWORD(0), oslayer::DWORD(0x2E0)}) {
        char output[257];
        std::memset(output, 'x', sizeof output);
        const oslayer::DWORD count = oslayer::UnDecorateSymbolName(name.text.get(), output, 256, flags);
        check(output[256] == 'x', "nothing written past the size");
        check(std::strlen(output) == count, "the count is the text's length");
        if (name.text[0] != '?')
            check(std::strncmp(output, name.text.get(), 255) == 0, "a plain name is copied");
    }
    return 0;
}
