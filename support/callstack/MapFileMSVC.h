#pragma once
// The reader of Microsoft linker map files: public symbols of code segments and, when the map
// has them, line numbers.

#include "support/callstack/AddressRep.h"
#include "support/callstack/MapFile.h"

#include <memory>
#include <vector>

namespace Yarro {
namespace Callstack {

class MapFileMSVC : public ISymbolFileLookup {
public:
    static constexpr int kInterfaceId = 102459141;
    static constexpr const char* kAllocationName = "YarroCallstack/YarroCallstack/MapFileMSVC";

    explicit MapFileMSVC(Allocator::ICoreAllocator* allocator = nullptr);
    ~MapFileMSVC() override;
    MapFileMSVC(const MapFileMSVC&) = delete;
    MapFileMSVC& operator=(const MapFileMSVC&) = delete;

    using ISymbolFileLookup::GetAddressRep;
    int GetAddressRep(int addressRepTypeFlags, std::uint64_t address, FixedString8* pRepArray,
                      int* pIntValueArray) override;
    void* AsInterface(int id) override { return id == kInterfaceId ? this : nullptr; }
    void SetAllocator(Allocator::ICoreAllocator* allocator) override;
    bool Init(const char16_t* symbolFilePath, bool delayLoad) override;
    bool Shutdown() override;
    void SetOption(int option, int value) override;
    void SetBaseAddress(std::uint64_t baseAddress) override { mnBaseAddress = baseAddress; }
    std::uint64_t GetBaseAddress() const override { return mnBaseAddress; }
    const char16_t* GetDatabasePath() const override { return mPath.c_str(); }
    std::uint64_t GetPreferredLoadAddress() const { return mnPreferredLoadAddress; }
    std::size_t GetSymbolCount() const { return mSymbols.size(); }
    bool IsLazy() const { return mbLazy; }
    std::size_t GetIndexSize() const { return mIndex.size(); }

private:
    struct Segment {
        std::uint32_t mSection;
        std::uint32_t mStart;
        std::uint32_t mLength;
    };
    struct Symbol {
        std::uint32_t mSection;
        std::uint32_t mOffset;
        YarroSTL::string8 mName;
    };
    struct LineRecord {
        std::size_t mFile;
        std::uint32_t mLine;
    };
    bool load();
    // Lazy mode: index steps until an indexed address lies above `wanted`, and the search of the
    // public symbol that holds it.
    void extendIndex(std::uint64_t wanted);
    bool lazySearch(std::uint64_t wanted, std::uint64_t* address, Symbol* symbol);
    bool inCodeSegment(std::uint32_t section, std::uint32_t offset) const;
    int lookUp(int flags, std::uint64_t address, FixedString8* pRepArray, int* pIntValueArray, int depth);

    Allocator::ICoreAllocator* mpAllocator;
    bool mbLoaded = false;
    bool mbOffline = false;
    std::uint64_t mnReadBufferSize = 4096;
    YarroSTL::string16 mPath;
    std::uint64_t mnBaseAddress = kBaseAddressUnspecified;
    std::uint64_t mnPreferredLoadAddress = 0;
    YarroSTL::vector<Segment> mSegments;
    // Kept at 64 bits: a 64-bit image's sections lie above 4 GiB (0x140001000).
    YarroSTL::vector<std::uint64_t> mSectionBases;
    YarroSTL::map<std::uint64_t, Symbol> mSymbols;
    YarroSTL::vector<YarroSTL::string8> mFiles;
    YarroSTL::map<std::uint64_t, LineRecord> mLines;
    bool mbLazy = false;
    bool mbEndOfFile = false;
    std::uint64_t mnIndexStep = 1;
    std::vector<MapIndexRecord> mIndex;
    std::unique_ptr<MapLineStream> mpExtend;
    std::unique_ptr<MapLineStream> mpSearch;
};

} // namespace Callstack
} // namespace Yarro
