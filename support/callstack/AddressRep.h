#pragma once
// Turning code addresses into text: the look-up interface shared by the symbol-file readers, the
// set that holds one reader per symbol file, the per-address cache in front of it, and the
// library-wide state (default cache, allocator, the lock around the Microsoft name undecorator).
//
// Addresses are 64-bit everywhere; a base address of all ones means that none is known.

#include "support/allocator/ICoreAllocator.h"
#include "support/allocator/YarroSTL.h"

#include <cstddef>
#include <cstdint>

namespace Yarro {
namespace Callstack {

enum AddressRepType {
    kARTFileLine = 0, // text: source path, integer: line
    kARTFunction = 1, // text: symbol name, integer: offset of the address into it
    kARTSource = 2,   // text: source lines around the line, each ending "\r\n"
    kARTAddress = 3,  // text: the address in hexadecimal
    kARTCount = 4,
};

enum AddressRepTypeFlag : int {
    kARTFlagNone = 0,
    kARTFlagFileLine = 1 << kARTFileLine,
    kARTFlagFunction = 1 << kARTFunction,
    kARTFlagSource = 1 << kARTSource,
    kARTFlagAddress = 1 << kARTAddress,
    kARTFlagAll = 0xF,
};

constexpr std::uint64_t kBaseAddressUnspecified = ~std::uint64_t(0);

// A text slot: growable UTF-8 text through the owner's allocator.
using FixedString8 = YarroSTL::string8;

class IAddressRepLookupBase {
public:
    // The 32-bit address form forwards to the 64-bit one with the address zero-extended.
    virtual int GetAddressRep(int addressRepTypeFlags, std::uint32_t address, FixedString8* pRepArray,
                              int* pIntValueArray)
    {
        return GetAddressRep(addressRepTypeFlags, static_cast<std::uint64_t>(address), pRepArray,
                             pIntValueArray);
    }
    // Fills the slots of the wanted kinds that are found; returns the mask of the kinds found.
    // Both arrays have one element per AddressRepType.
    virtual int GetAddressRep(int addressRepTypeFlags, std::uint64_t address, FixedString8* pRepArray,
                              int* pIntValueArray) = 0;
    virtual ~IAddressRepLookupBase() = default;
};

enum SymbolFileOption {
    kSFOptionLoadIntoMemory = 1,
    kSFOptionLazyLoad = 3,
    kSFOptionReadBufferSize = 4,
    kSFOptionOffline = 5,
};

class ISymbolFileLookup : public IAddressRepLookupBase {
public:
    using IAddressRepLookupBase::GetAddressRep;
    virtual void* AsInterface(int id) = 0;
    virtual void SetAllocator(Allocator::ICoreAllocator* allocator) = 0;
    virtual bool Init(const char16_t* symbolFilePath, bool delayLoad) = 0;
    virtual bool Shutdown() = 0;
    virtual void SetOption(int option, int value) = 0;
    virtual void SetBaseAddress(std::uint64_t baseAddress) = 0;
    virtual std::uint64_t GetBaseAddress() const = 0;
    virtual const char16_t* GetDatabasePath() const = 0;
};

enum SymbolFileKind {
    kSymbolFileKindNone = 0,
    kSymbolFileKindMapMSVC = 1,
    kSymbolFileKindMapGCC = 2,
    kSymbolFileKindMapSN = 3,
    kSymbolFileKindMapApple = 4,
    kSymbolFileKindPDB7 = 5,
    kSymbolFileKindPDB8 = 6,
    kSymbolFileKindELF = 7,
};

struct ModuleInfo {
    void* mModuleHandle = nullptr;
    YarroSTL::string8 mPath;
    YarroSTL::string8 mName; // the file name without its extension
    std::uint64_t mBaseAddress = 0;
    std::uint64_t mSize = 0;
};

// One symbol file per reader, asked in the order they were added.
class AddressRepLookupSet : public IAddressRepLookupBase {
public:
    explicit AddressRepLookupSet(Allocator::ICoreAllocator* allocator = nullptr);
    // A copy shares the readers: each reader is counted and destroyed with its last holder.
    AddressRepLookupSet(const AddressRepLookupSet& other);
    AddressRepLookupSet& operator=(const AddressRepLookupSet& other);
    ~AddressRepLookupSet() override;

    using IAddressRepLookupBase::GetAddressRep;
    int GetAddressRep(int addressRepTypeFlags, std::uint64_t address, FixedString8* pRepArray,
                      int* pIntValueArray) override;

    void SetAllocator(Allocator::ICoreAllocator* allocator);
    void EnableAutoDiscovery(bool enabled) { mbEnableAutoDiscovery = enabled; }

    bool AddSymbolFile(const char16_t* path, std::uint64_t baseAddress, bool delayLoad,
                       Allocator::ICoreAllocator* readerAllocator = nullptr,
                       bool* pAlreadyPresent = nullptr, bool* pSameBase = nullptr);
    ISymbolFileLookup* FindSymbolFile(const char16_t* path) const;
    void RemoveAllSymbolFiles();
    std::size_t GetSymbolFileCount() const { return mReaders.size(); }
    void AddModuleSymbolFiles();
    void AddSourceDirectory(const char16_t* directory);
    int GetSourceContext(FixedString8* pRepArray, int* pIntValueArray);

    static constexpr int kSourceFailureLimit = 64;

private:
    struct Holder; // a reader with its holder count
    void releaseAll();
    // A new reader of the kind the file at `path` was found to be.
    bool addReader(const char16_t* path, SymbolFileKind kind, std::uint64_t baseAddress, bool delayLoad,
                   Allocator::ICoreAllocator* readerAllocator);

    Allocator::ICoreAllocator* mpAllocator;
    bool mbEnableAutoDiscovery = true;
    bool mbAutoDiscoveryDone = false;
    YarroSTL::list<Holder*> mReaders;
    YarroSTL::list<YarroSTL::string16> mSourceDirectories;
    int mnSourceFailures = 0;
    int mnSourceContextSize = 8;
};

// Answers per address from memory; asks the embedded set for what it does not hold.
class AddressRepCache : public IAddressRepLookupBase {
public:
    explicit AddressRepCache(Allocator::ICoreAllocator* allocator = nullptr);
    ~AddressRepCache() override;
    AddressRepCache(const AddressRepCache&) = delete;
    AddressRepCache& operator=(const AddressRepCache&) = delete;

    // Texts stay valid until the cache changes. Kinds not found get null and 0.
    int GetAddressRep(int addressRepTypeFlags, std::uint64_t address, const char** pRepArray,
                      int* pIntValueArray, bool bLookupIfMissing);
    using IAddressRepLookupBase::GetAddressRep;
    int GetAddressRep(int addressRepTypeFlags, std::uint64_t address, FixedString8* pRepArray,
                      int* pIntValueArray) override;
    // A negative length means a terminated text.
    void SetAddressRep(AddressRepType type, std::uint64_t address, const char* text, std::ptrdiff_t length,
                       int intValue);
    void SetAllocator(Allocator::ICoreAllocator* allocator);
    AddressRepLookupSet& GetLookupSet() { return mLookupSet; }
    std::size_t GetByteCount() const { return mnByteCount; }

private:
    struct Entry {
        YarroSTL::string8 mText[kARTCount];
        std::uint8_t mPresent = 0;
        std::uint32_t mFunctionOffset = 0;
        std::uint32_t mLine = 0;
    };
    Entry& findOrCreate(std::uint64_t address);

    Allocator::ICoreAllocator* mpAllocator;
    YarroSTL::unordered_map<std::uint64_t, Entry> mEntries;
    AddressRepLookupSet mLookupSet;
    std::size_t mnByteCount = 0;
};

AddressRepCache* SetAddressRepCache(AddressRepCache* cache);
AddressRepCache* GetAddressRepCache();
Allocator::ICoreAllocator* GetAllocator();

SymbolFileKind DetectSymbolFileKind(const char16_t* path);
// Fills up to `capacity` records (none when null) and returns the count filled, or the number of
// modules when `records` is null.
std::size_t EnumerateModules(ModuleInfo* records, std::size_t capacity);
// Null: the program's own base. 0 when no module of that file name (without extension) is loaded.
std::uint64_t GetModuleBaseAddress(const char* moduleName = nullptr);
std::uint64_t GetModuleBaseAddress(const char16_t* modulePath);

enum SymbolNameStyle {
    kSymbolNameStyleMSVC = 1,
    kSymbolNameStyleGCC = 2,
    kSymbolNameStyleSN = 3,
    kSymbolNameStyleApple = 4,
};
std::size_t FormatSymbolName(const char* name, char* buffer, std::size_t capacity, int style);
// In place; see the rule in the source.
void PrepareMsvcDecoratedName(char* name);
std::size_t DemangleItaniumName(const char* name, char* buffer, std::size_t capacity);

// Runs `function` with the undecoration lock held.
template <class F>
auto WithUndecorationLock(F&& function) -> decltype(function());
void LockUndecoration();
void UnlockUndecoration();

} // namespace Callstack
} // namespace Yarro

template <class F>
auto Yarro::Callstack::WithUndecorationLock(F&& function) -> decltype(function())
{
    struct Guard {
        Guard() { LockUndecoration(); }
        ~Guard() { UnlockUndecoration(); }
    } guard;
    return function();
}
