// What an addr2line-style tool printed: the first byte picks the GNU or the console SDK form; any
// text is parsed without a crash, into the answer slots only, and a kind is reported only with
// a text that says something.

#include "common/FuzzSupport.h"
#include "support/callstack/ExternalToolLookup.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Yarro::Callstack;
    using VelmarFuzz::check;
    if (size == 0)
        return 0;
    const bool sdk = data[0] & 1;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    FixedString8 texts[kARTCount];
    int values[kARTCount] = {};
    const int found = sdk ? ExternalTool::ParseSdkOutput(text, texts, values)
                          : ExternalTool::ParseGnuOutput(text, texts, values);
    check((found & ~kARTFlagAll) == 0, "only the four kinds");
    for (int kind = 0; kind < kARTCount; ++kind) {
        if (found & (1 << kind))
            check(!texts[kind].empty(), "a found kind has its text");
    }
    check(!(found & kARTFlagSource), "no source lines");
    return 0;
}
