#pragma once
// The reader of program databases: look-ups through the platform's symbol engine, one symbol
// context per reader.

#include "support/callstack/AddressRep.h"

#include "oslayer/Sync.h"

namespace Yarro {
namespace Callstack {

class PDBFile : public ISymbolFileLookup {
public:
    static constexpr int kInterfaceId = 102458850;
    // Tried in this order when no base address is known.
    static constexpr std::uint64_t kCandidateBases[] = {0x82000000, 0x400000, 0x140000000};
    // Where a module asked for at base 0 is loaded.
    static constexpr std::uint64_t kZeroBaseLoadAddress = 0x1000;

    PDBFile() = default;
    explicit PDBFile(Allocator::ICoreAllocator*) {}
    ~PDBFile() override;
    PDBFile(const PDBFile&) = delete;
    PDBFile& operator=(const PDBFile&) = delete;

    using ISymbolFileLookup::GetAddressRep;
    int GetAddressRep(int addressRepTypeFlags, std::uint64_t address, FixedString8* pRepArray,
                      int* pIntValueArray) override;
    void* AsInterface(int id) override { return id == kInterfaceId ? this : nullptr; }
    void SetAllocator(Allocator::ICoreAllocator*) override {}
    bool Init(const char16_t* symbolFilePath, bool delayLoad) override;
    bool Shutdown() override;
    void SetOption(int option, int value) override;
    void SetBaseAddress(std::uint64_t baseAddress) override;
    std::uint64_t GetBaseAddress() const override { return mnLoadedBase; }
    const char16_t* GetDatabasePath() const override { return mPath.c_str(); }
    std::uint64_t GetRequestedBase() const { return mnRequestedBase; }

private:
    bool load(std::uint64_t loadAddress);
    void unload();
    int lookUp(int flags, std::uint64_t address, FixedString8* pRepArray, int* pIntValueArray, int depth);

    oslayer::HEVENT mContext = nullptr;
    bool mbOffline = false;
    std::uint64_t mnRequestedBase = kBaseAddressUnspecified;
    std::uint64_t mnLoadedBase = kBaseAddressUnspecified;
    std::u16string mPath;
    std::string mPath8;
    std::uint32_t mnImageSize = 0;
};

} // namespace Callstack
} // namespace Yarro
