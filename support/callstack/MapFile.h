#pragma once
// Readers of linker map files that answer `Function` from a table of symbols sorted by address:
// GNU ld maps, Apple ld maps and SN Systems maps.

#include "support/allocator/BlockArena.h"
#include "support/callstack/AddressRep.h"
#include "support/io/IStream.h"

namespace Yarro {
namespace Callstack {

// Present as a symbol of its own so that the program's map files list it: its run-time address
// gives the load offset of the program's map.
void YarroCallstackBookmarkFunction();

class MapFileSorted : public ISymbolFileLookup {
public:
    explicit MapFileSorted(Allocator::ICoreAllocator* allocator, const char* allocationName, std::size_t reserve);
    ~MapFileSorted() override;
    MapFileSorted(const MapFileSorted&) = delete;
    MapFileSorted& operator=(const MapFileSorted&) = delete;

    using ISymbolFileLookup::GetAddressRep;
    int GetAddressRep(int addressRepTypeFlags, std::uint64_t address, FixedString8* pRepArray,
                      int* pIntValueArray) override;
    void SetAllocator(Allocator::ICoreAllocator* allocator) override;
    bool Init(const char16_t* symbolFilePath, bool delayLoad) override;
    bool Shutdown() override;
    void SetOption(int option, int value) override;
    void SetBaseAddress(std::uint64_t baseAddress) override { mnBaseAddress = baseAddress; }
    std::uint64_t GetBaseAddress() const override { return mnBaseAddress; }
    const char16_t* GetDatabasePath() const override { return mPath.c_str(); }
    std::size_t GetSymbolCount() const { return mSymbols.size(); }

protected:
    struct Symbol {
        std::uint64_t mAddress;
        const char* mName;
    };
    // Reads the symbols of the open, buffered file.
    virtual void readSymbols(IO::IStream* stream) = 0;
    // After loading: the load offset by the bookmark (GNU, Apple) or by the loaded module (SN).
    virtual void findBase();
    // The address the table is searched with.
    virtual std::uint64_t tableAddress(std::uint64_t address, std::uint64_t base) const { return address - base; }
    void insert(std::uint64_t address, const char* name, std::size_t length);
    void baseFromBookmark();
    void baseFromModule();
    bool load();

    Allocator::ICoreAllocator* mpAllocator;
    const char* mpAllocationName;
    std::size_t mnReserve;
    bool mbLoaded = false;
    bool mbOffline = false;
    std::uint64_t mnReadBufferSize = 4096;
    YarroSTL::string16 mPath;
    std::uint64_t mnBaseAddress = kBaseAddressUnspecified;
    YarroSTL::vector<Symbol> mSymbols;
    Allocator::BlockArena mNames;
};

class MapFileGCC3 : public MapFileSorted {
public:
    static constexpr int kInterfaceId = 102459134;
    static constexpr const char* kAllocationName = "YarroCallstack/YarroCallstack/MapFileGCC3";
    explicit MapFileGCC3(Allocator::ICoreAllocator* allocator = nullptr)
        : MapFileSorted(allocator, kAllocationName, 8192) {}
    void* AsInterface(int id) override { return id == kInterfaceId ? this : nullptr; }

protected:
    void readSymbols(IO::IStream* stream) override;
};

class MapFileApple : public MapFileSorted {
public:
    static constexpr int kInterfaceId = 102459119;
    static constexpr const char* kAllocationName = "YarroCallstack/YarroCallstack/MapFileApple";
    explicit MapFileApple(Allocator::ICoreAllocator* allocator = nullptr)
        : MapFileSorted(allocator, kAllocationName, 8192) {}
    void* AsInterface(int id) override { return id == kInterfaceId ? this : nullptr; }

protected:
    void readSymbols(IO::IStream* stream) override;
};

class MapFileSN : public MapFileSorted {
public:
    static constexpr int kInterfaceId = 109343411;
    static constexpr const char* kAllocationName = "YarroCallstack/YarroCallstack/MapFileSN";
    explicit MapFileSN(Allocator::ICoreAllocator* allocator = nullptr)
        : MapFileSorted(allocator, kAllocationName, 4096) {}
    void* AsInterface(int id) override { return id == kInterfaceId ? this : nullptr; }
    bool IsRelative() const { return mbRelative; }

protected:
    void readSymbols(IO::IStream* stream) override;
    void findBase() override { baseFromModule(); }
    std::uint64_t tableAddress(std::uint64_t address, std::uint64_t base) const override
    {
        return mbRelative ? address - base : address;
    }

private:
    bool mbRelative = false;
};

} // namespace Callstack
} // namespace Yarro
