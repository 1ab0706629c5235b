#pragma once
// Answers an ELF reader's look-up by running an addr2line-style tool on the file.

#include "support/callstack/AddressRep.h"

namespace Yarro {
namespace Callstack {

class DWARF3File;

// Returns the mask of the kinds the tool printed, whatever was wanted.
int ExternalToolLookup(DWARF3File* reader, int addressRepTypeFlags, std::uint64_t address,
                       FixedString8* pRepArray, int* pIntValueArray);

} // namespace Callstack
} // namespace Yarro
