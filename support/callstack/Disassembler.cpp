#include "support/callstack/Disassembler.h"

#include "support/stdc/Print.h"
#include "support/stdc/String.h"

namespace Yarro {
namespace Callstack {

const void* NullDisassembler::Disassemble(const void* start, const void* end, DisassemblyRecord& record,
                                          std::uint32_t optionFlags, std::uint64_t address)
{
    record.mAddress[0] = record.mMnemonic[0] = record.mOperands[0] = record.mExtra[0] = '\0';
    record.mResultFlags = 0;
    if (!(static_cast<const char*>(start) < static_cast<const char*>(end))) {
        record.mResultFlags |= DisassemblyRecord::kResultRangeDone;
        return end;
    }
    record.mOptionFlags |= optionFlags;
    record.mValid = true;
    if (record.mFirstAddress == 0)
        record.mFirstAddress = address;
    record.mInstructionAddress = address ? address : reinterpret_cast<std::uintptr_t>(start);
    // The whole address: a 64-bit process would otherwise show only its low half.
    StdC::Snprintf(record.mAddress, sizeof record.mAddress, record.mInstructionAddress >> 32 ? "%016llx" : "%08llx",
                   static_cast<unsigned long long>(record.mInstructionAddress));
    StdC::Strlcpy(record.mMnemonic, "Disassember not available", sizeof record.mMnemonic);
    record.mResultFlags |= DisassemblyRecord::kResultRangeDone;
    return end;
}

} // namespace Callstack
} // namespace Yarro
