#pragma once
// Readers of linker map files that answer `Function` from a table of symbols sorted by address:
// GNU ld maps, Apple ld maps and SN Systems maps.

#include "support/allocator/BlockArena.h"
#include "support/callstack/AddressRep.h"
#include "support/io/FileStream.h"
#include "support/io/IStream.h"
#include "support/io/StreamBuffer.h"

#include <memory>
#include <vector>

namespace Yarro {
namespace Callstack {

// Present as a symbol of its own so that the program's map files list it: its run-time address
// gives the load offset of the program's map.
void YarroCallstackBookmarkFunction();

// Lazy mode's index: (address, position in the file) records in ascending address order.
struct MapIndexRecord {
    std::uint64_t mAddress;
    std::uint64_t mPosition;
};

// A map file open for reading lines through a read buffer. Lazy mode keeps two of them open
// between look-ups: one that extends the index, one that searches from an index record.
class MapLineStream {
public:
    MapLineStream(const char16_t* path, std::uint64_t bufferSize, Allocator::ICoreAllocator* allocator);
    ~MapLineStream();
    MapLineStream(const MapLineStream&) = delete;
    MapLineStream& operator=(const MapLineStream&) = delete;

    bool IsOpen() const { return mbOpen; }
    IO::IStream* Stream() { return &mBuffer; }
    // Positioned at the last record of `index` not above `wanted` (the first record when none
    // is); null when the stream cannot go there.
    IO::IStream* SeekIndex(const std::vector<MapIndexRecord>& index, std::uint64_t wanted);
    std::uint64_t GetSize() { return mFile.GetSize(); }

private:
    IO::FileStream mFile;
    IO::StreamBuffer mBuffer;
    bool mbOpen;
};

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
    // Reads the symbols of the open, buffered file. A reader in lazy mode may keep the file open
    // (by taking it over from `file`).
    virtual void readSymbols(std::unique_ptr<MapLineStream>& file) = 0;
    // The symbol that holds `wanted` in the map's numbering: its address and name. The table's
    // nearest symbol, unless a reader searches its file.
    virtual bool findSymbol(std::uint64_t wanted, std::uint64_t* address, char* name, std::size_t capacity);
    // Whatever lazy mode keeps besides the table is dropped (Shutdown).
    virtual void forget() {}
    virtual bool anySymbols() const { return !mSymbols.empty(); }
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
    void readSymbols(std::unique_ptr<MapLineStream>& file) override;
};

class MapFileApple : public MapFileSorted {
public:
    static constexpr int kInterfaceId = 102459119;
    static constexpr const char* kAllocationName = "YarroCallstack/YarroCallstack/MapFileApple";
    explicit MapFileApple(Allocator::ICoreAllocator* allocator = nullptr)
        : MapFileSorted(allocator, kAllocationName, 8192) {}
    void* AsInterface(int id) override { return id == kInterfaceId ? this : nullptr; }

protected:
    void readSymbols(std::unique_ptr<MapLineStream>& file) override;
};

class MapFileSN : public MapFileSorted {
public:
    static constexpr int kInterfaceId = 109343411;
    static constexpr const char* kAllocationName = "YarroCallstack/YarroCallstack/MapFileSN";
    explicit MapFileSN(Allocator::ICoreAllocator* allocator = nullptr)
        : MapFileSorted(allocator, kAllocationName, 4096) {}
    void* AsInterface(int id) override { return id == kInterfaceId ? this : nullptr; }
    bool IsRelative() const { return mbRelative; }

    void SetOption(int option, int value) override;
    bool IsLazy() const { return mbLazy; }

protected:
    void readSymbols(std::unique_ptr<MapLineStream>& file) override;
    void findBase() override { baseFromModule(); }
    std::uint64_t tableAddress(std::uint64_t address, std::uint64_t base) const override
    {
        return mbRelative ? address - base : address;
    }
    bool findSymbol(std::uint64_t wanted, std::uint64_t* address, char* name, std::size_t capacity) override;
    void forget() override;
    bool anySymbols() const override { return !mSymbols.empty() || !mIndex.empty(); }

private:
    void extendIndex(std::uint64_t wanted);

    bool mbRelative = false;
    bool mbLazy = false;
    bool mbEndOfFile = false;
    std::vector<MapIndexRecord> mIndex;
    std::unique_ptr<MapLineStream> mpExtend;
    std::unique_ptr<MapLineStream> mpSearch;
};

} // namespace Callstack
} // namespace Yarro
