#pragma once
// The instruction view of crash reports. The one implementation disassembles nothing: it names the
// range's address and consumes the whole range in one step.

#include <cstdint>

namespace Yarro {
namespace Callstack {

struct DisassemblyRecord {
    enum ResultFlag : std::uint32_t { kResultRangeDone = 1 };

    std::uint32_t mOptionFlags = 0;
    char mAddress[17] = {};
    char mMnemonic[32] = {};
    char mOperands[128] = {};
    char mExtra[128] = {};
    bool mValid = false;
    std::uint32_t mResultFlags = 0;
    std::uint64_t mInstructionAddress = 0;
    std::uint64_t mFirstAddress = 0;
};

class IDisassembler {
public:
    virtual ~IDisassembler() = default;
    // Returns where the next instruction starts. A zero `address` means the range start.
    virtual const void* Disassemble(const void* start, const void* end, DisassemblyRecord& record,
                                    std::uint32_t optionFlags, std::uint64_t address) = 0;
};

class NullDisassembler : public IDisassembler {
public:
    const void* Disassemble(const void* start, const void* end, DisassemblyRecord& record,
                            std::uint32_t optionFlags, std::uint64_t address) override;
};

} // namespace Callstack
} // namespace Yarro
