#include "support/callstack/ExternalToolLookup.h"

namespace Yarro {
namespace Callstack {

// No tool is run in this build: the reader's own sections are the only source of answers.
int ExternalToolLookup(DWARF3File*, int, std::uint64_t, FixedString8*, int*)
{
    return 0;
}

} // namespace Callstack
} // namespace Yarro
