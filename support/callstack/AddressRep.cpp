#include "support/callstack/AddressRep.h"

#include "support/allocator/ICoreAllocator.h"
#include "support/callstack/DWARF3File.h"
#include "support/callstack/MapFile.h"
#include "support/callstack/MapFileMSVC.h"
#include "support/callstack/PDBFile.h"
#include "support/io/File.h"
#include "support/io/FileStream.h"
#include "support/io/Path.h"
#include "support/stdc/Print.h"
#include "support/stdc/ProcessPath.h"
#include "support/stdc/String.h"
#include "support/stdc/TextEncoding.h"

#include <cstring>
#include <new>

namespace Yarro {
namespace Callstack {

namespace {

constexpr const char* kSetName = "YarroCallstack/YarroCallstack/AddressRepLookupSet";
constexpr const char* kCacheName = "YarroCallstack/YarroCallstack/AddressRepCache";
// Source files are read whole; a larger one is no source file worth showing.
constexpr std::uint64_t kMaxSourceFileSize = 16u << 20;

AddressRepCache* gpDefaultCache = nullptr;

Allocator::ICoreAllocator* orLibrary(Allocator::ICoreAllocator* allocator)
{
    return allocator ? allocator : GetAllocator();
}

template <class T>
T* construct(Allocator::ICoreAllocator* allocator, const char* name)
{
    void* block = allocator->allocate(sizeof(T), name, 0);
    return block ? new (block) T(allocator) : nullptr;
}

template <class T>
void destroy(Allocator::ICoreAllocator* allocator, T* object)
{
    if (!object)
        return;
    object->~T();
    allocator->deallocate(object, sizeof(T));
}

} // namespace

// A reader and the number of sets that hold it; the last holder destroys the reader through
// the allocator it was made with.
struct AddressRepLookupSet::Holder {
    ISymbolFileLookup* mpReader;
    Allocator::ICoreAllocator* mpAllocator;
    std::size_t mnSize;
    int mnHolders;
};

AddressRepLookupSet::AddressRepLookupSet(Allocator::ICoreAllocator* allocator)
    : mpAllocator(orLibrary(allocator)),
      mReaders(YarroSTL::allocator<Holder*>(mpAllocator, kSetName)),
      mSourceDirectories(YarroSTL::allocator<YarroSTL::string16>(mpAllocator, kSetName))
{
}

AddressRepLookupSet::AddressRepLookupSet(const AddressRepLookupSet& other)
    : mpAllocator(other.mpAllocator),
      mbEnableAutoDiscovery(other.mbEnableAutoDiscovery),
      mbAutoDiscoveryDone(other.mbAutoDiscoveryDone),
      mReaders(other.mReaders),
      mSourceDirectories(other.mSourceDirectories),
      mnSourceFailures(other.mnSourceFailures),
      mnSourceContextSize(other.mnSourceContextSize)
{
    for (Holder* h : mReaders)
        ++h->mnHolders;
}

AddressRepLookupSet& AddressRepLookupSet::operator=(const AddressRepLookupSet& other)
{
    if (this == &other)
        return *this;
    for (Holder* h : other.mReaders)
        ++h->mnHolders;
    releaseAll();
    mpAllocator = other.mpAllocator;
    mbEnableAutoDiscovery = other.mbEnableAutoDiscovery;
    mbAutoDiscoveryDone = other.mbAutoDiscoveryDone;
    mReaders = other.mReaders;
    mSourceDirectories = other.mSourceDirectories;
    mnSourceFailures = other.mnSourceFailures;
    mnSourceContextSize = other.mnSourceContextSize;
    return *this;
}

AddressRepLookupSet::~AddressRepLookupSet()
{
    releaseAll();
}

void AddressRepLookupSet::releaseAll()
{
    for (Holder* h : mReaders) {
        if (--h->mnHolders > 0)
            continue;
        h->mpReader->Shutdown();
        h->mpReader->~ISymbolFileLookup();
        h->mpAllocator->deallocate(h->mpReader, h->mnSize);
        h->mpAllocator->deallocate(h, sizeof(Holder));
    }
    mReaders.clear();
}

void AddressRepLookupSet::SetAllocator(Allocator::ICoreAllocator* allocator)
{
    // Only an empty set changes allocator: the readers go back to the one that made them.
    mpAllocator = orLibrary(allocator);
    if (mReaders.empty())
        mReaders = YarroSTL::list<Holder*>(YarroSTL::allocator<Holder*>(mpAllocator, kSetName));
    if (mSourceDirectories.empty())
        mSourceDirectories = YarroSTL::list<YarroSTL::string16>(
            YarroSTL::allocator<YarroSTL::string16>(mpAllocator, kSetName));
}

int AddressRepLookupSet::GetAddressRep(int flags, std::uint64_t address, FixedString8* pRepArray,
                                       int* pIntValueArray)
{
    if (flags & kARTFlagSource)
        flags |= kARTFlagFileLine;
    if (mReaders.empty() && mbEnableAutoDiscovery && !mbAutoDiscoveryDone)
        AddModuleSymbolFiles();

    int found = 0;
    const int readerFlags = flags & ~(kARTFlagSource | kARTFlagAddress);
    if (readerFlags) {
        for (Holder* h : mReaders) {
            found |= h->mpReader->GetAddressRep(readerFlags, address, pRepArray, pIntValueArray);
            if (found & kARTFlagFileLine)
                break;
        }
    }
    if (flags & kARTFlagAddress) {
        char text[24];
        StdC::Snprintf(text, sizeof text, (address >> 32) ? "0x%016llx" : "0x%08llx",
                       static_cast<unsigned long long>(address));
        pRepArray[kARTAddress].assign(text);
        pIntValueArray[kARTAddress] = 0;
        found |= kARTFlagAddress;
    }
    if ((flags & kARTFlagSource) && !pRepArray[kARTFileLine].empty())
        found |= GetSourceContext(pRepArray, pIntValueArray);
    return found;
}

ISymbolFileLookup* AddressRepLookupSet::FindSymbolFile(const char16_t* path) const
{
    for (Holder* h : mReaders) {
        const char16_t* own = h->mpReader->GetDatabasePath();
        if (own && StdC::Stricmp(own, path) == 0)
            return h->mpReader;
    }
    return nullptr;
}

bool AddressRepLookupSet::AddSymbolFile(const char16_t* path, std::uint64_t baseAddress, bool delayLoad,
                                        Allocator::ICoreAllocator* readerAllocator, bool* pAlreadyPresent,
                                        bool* pSameBase)
{
    if (ISymbolFileLookup* existing = FindSymbolFile(path)) {
        const bool same = existing->GetBaseAddress() == baseAddress && baseAddress != kBaseAddressUnspecified;
        if (!same)
            existing->SetBaseAddress(baseAddress);
        if (pSameBase)
            *pSameBase = same;
        if (pAlreadyPresent)
            *pAlreadyPresent = true;
        return true;
    }
    if (pSameBase)
        *pSameBase = false;
    if (pAlreadyPresent)
        *pAlreadyPresent = false;
    return addReader(path, DetectSymbolFileKind(path), baseAddress, delayLoad, readerAllocator);
}

bool AddressRepLookupSet::addReader(const char16_t* path, SymbolFileKind kind, std::uint64_t baseAddress,
                                    bool delayLoad, Allocator::ICoreAllocator* readerAllocator)
{
    if (!mpAllocator)
        mpAllocator = GetAllocator();
    if (!readerAllocator)
        readerAllocator = mpAllocator;
    ISymbolFileLookup* reader = nullptr;
    std::size_t size = 0;
    switch (kind) {
    case kSymbolFileKindELF:
        reader = construct<DWARF3File>(mpAllocator, DWARF3File::kAllocationName);
        size = sizeof(DWARF3File);
        break;
    case kSymbolFileKindMapMSVC:
        reader = construct<MapFileMSVC>(mpAllocator, MapFileMSVC::kAllocationName);
        size = sizeof(MapFileMSVC);
        break;
    case kSymbolFileKindMapGCC:
        reader = construct<MapFileGCC3>(mpAllocator, MapFileGCC3::kAllocationName);
        size = sizeof(MapFileGCC3);
        break;
    case kSymbolFileKindMapSN:
        reader = construct<MapFileSN>(mpAllocator, MapFileSN::kAllocationName);
        size = sizeof(MapFileSN);
        break;
    case kSymbolFileKindMapApple:
        reader = construct<MapFileApple>(mpAllocator, MapFileApple::kAllocationName);
        size = sizeof(MapFileApple);
        break;
    case kSymbolFileKindPDB7:
    case kSymbolFileKindPDB8:
        reader = construct<PDBFile>(mpAllocator, "YarroCallstack/YarroCallstack/PDBFile");
        size = sizeof(PDBFile);
        break;
    default:
        return false;
    }
    if (!reader)
        return false;
    reader->SetBaseAddress(baseAddress);
    reader->SetAllocator(readerAllocator);
    if (!reader->Init(path, delayLoad)) {
        reader->~ISymbolFileLookup();
        mpAllocator->deallocate(reader, size);
        return false;
    }
    void* block = mpAllocator->allocate(sizeof(Holder), kSetName, 0);
    if (!block) {
        reader->Shutdown();
        reader->~ISymbolFileLookup();
        mpAllocator->deallocate(reader, size);
        return false;
    }
    mReaders.push_back(new (block) Holder{reader, mpAllocator, size, 1});
    return true;
}

void AddressRepLookupSet::RemoveAllSymbolFiles()
{
    releaseAll();
    mnSourceFailures = 0;
}

void AddressRepLookupSet::AddSourceDirectory(const char16_t* directory)
{
    mSourceDirectories.emplace_back(directory, YarroSTL::allocator<char16_t>(mpAllocator, kSetName));
}

namespace {

// Replaces the extension of `path` (which has room for four more characters) by `extension`.
bool withExtension(const char16_t* path, const char16_t* extension, char16_t* out, std::size_t capacity)
{
    const std::size_t length = std::char_traits<char16_t>::length(path);
    const char16_t* dot = IO::Path::GetFileExtension(path, path + length);
    const std::size_t stem = static_cast<std::size_t>(dot - path);
    const std::size_t extLength = std::char_traits<char16_t>::length(extension);
    if (stem + extLength + 1 > capacity)
        return false;
    std::memcpy(out, path, stem * sizeof(char16_t));
    std::memcpy(out + stem, extension, (extLength + 1) * sizeof(char16_t));
    return true;
}

} // namespace

void AddressRepLookupSet::AddModuleSymbolFiles()
{
    mbAutoDiscoveryDone = true;
    constexpr std::size_t kPathCapacity = 260;

    const std::size_t count = EnumerateModules(nullptr, 0);
    if (count >= 1 && count < 512) {
        YarroSTL::vector<ModuleInfo> modules(count, ModuleInfo(),
                                             YarroSTL::allocator<ModuleInfo>(mpAllocator, kSetName));
        const std::size_t filled = EnumerateModules(modules.data(), count);
        for (std::size_t i = 0; i < filled; ++i) {
            const ModuleInfo& m = modules[i];
            char path8[kPathCapacity * 3];
            if (IO::Path::IsRelative(m.mPath.c_str())) {
                char folder[kPathCapacity];
                StdC::GetCurrentProcessDirectory(folder, sizeof folder);
                StdC::Snprintf(path8, sizeof path8, "%s%s.___", folder,
                               IO::Path::GetFileName(m.mPath.c_str()));
            } else {
                StdC::Strlcpy(path8, m.mPath.c_str(), sizeof path8);
            }
            char16_t path[kPathCapacity];
            const std::ptrdiff_t n = StdC::Utf8ToUtf16(path, path8, kPathCapacity);
            if (n < 0 || static_cast<std::size_t>(n) >= kPathCapacity)
                continue;
            char16_t candidate[kPathCapacity];
            for (const char16_t* ext : {u".pdb", u".map"}) {
                if (withExtension(path, ext, candidate, kPathCapacity) && IO::File::Exists(candidate)
                    && !FindSymbolFile(candidate))
                    AddSymbolFile(candidate, m.mBaseAddress, true, mpAllocator);
            }
            // On this system the module itself carries its symbols.
            if (DetectSymbolFileKind(path) == kSymbolFileKindELF && !FindSymbolFile(path))
                addReader(path, kSymbolFileKindELF, m.mBaseAddress, true, mpAllocator);
        }
    }

    char16_t program[kPathCapacity];
    if (StdC::GetCurrentProcessPath(program, kPathCapacity) == 0)
        return;
    char16_t candidate[kPathCapacity];
    for (const char16_t* ext : {u".map", u".pdb"}) {
        if (withExtension(program, ext, candidate, kPathCapacity) && IO::File::Exists(candidate)
            && !FindSymbolFile(candidate))
            AddSymbolFile(candidate, kBaseAddressUnspecified, true, mpAllocator);
    }
}

int AddressRepLookupSet::GetSourceContext(FixedString8* pRepArray, int* pIntValueArray)
{
    if (mnSourceFailures >= kSourceFailureLimit)
        return 0;
    constexpr std::size_t kPathCapacity = 260;
    char16_t path[kPathCapacity];
    const std::ptrdiff_t n = StdC::Utf8ToUtf16(path, pRepArray[kARTFileLine].c_str(), kPathCapacity);
    if (n < 0 || static_cast<std::size_t>(n) >= kPathCapacity) {
        ++mnSourceFailures;
        return 0;
    }
    YarroSTL::string16 found(YarroSTL::allocator<char16_t>(mpAllocator, kSetName));
    if (IO::File::Exists(path)) {
        found = path;
    } else {
        for (const YarroSTL::string16& dir : mSourceDirectories) {
            for (const char16_t* rest = path; *rest;) {
                YarroSTL::string16 candidate(dir);
                IO::Path::Join(candidate, rest);
                IO::Path::ReplaceSeparators(candidate, u'\\');
                if (IO::File::Exists(candidate.c_str())) {
                    found = candidate;
                    break;
                }
                const char16_t* next = IO::Path::SkipFirstComponent(rest);
                if (next == rest)
                    break;
                rest = next;
            }
            if (!found.empty())
                break;
        }
    }
    if (found.empty()) {
        ++mnSourceFailures;
        return 0;
    }

    IO::FileStream file(found.c_str());
    const std::uint64_t size = file.Open() ? file.GetSize() : IO::IStream::kSizeTypeError;
    if (size == IO::IStream::kSizeTypeError || size > kMaxSourceFileSize) {
        ++mnSourceFailures;
        return 0;
    }
    YarroSTL::string8 text(static_cast<std::size_t>(size), '\0', YarroSTL::allocator<char>(mpAllocator, kSetName));
    if (size && file.Read(&text[0], size) != size) {
        ++mnSourceFailures;
        return 0;
    }
    file.Close();

    const int wanted = pIntValueArray[kARTFileLine];
    const int half = mnSourceContextSize / 2;
    FixedString8& out = pRepArray[kARTSource];
    const std::size_t before = out.size();
    int line = 1;
    for (std::size_t pos = 0; pos < text.size() && line <= wanted + half;) {
        std::size_t end = pos;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n')
            ++end;
        if (line >= wanted - half) {
            out.append(line == wanted ? "> => " : ">    ");
            out.append(text, pos, end - pos);
            out.append("\r\n");
        }
        if (end >= text.size())
            break;
        std::size_t next = end + 1;
        if (next < text.size() && (text[next] == '\r' || text[next] == '\n') && text[next] != text[end])
            ++next;
        pos = next;
        ++line;
    }
    // A file shorter than the wanted line has nothing to show for it.
    if (out.size() == before || line < wanted) {
        out.resize(before);
        ++mnSourceFailures;
        return 0;
    }
    pIntValueArray[kARTSource] = 0;
    return kARTFlagSource;
}

// ---- the cache ----

AddressRepCache::AddressRepCache(Allocator::ICoreAllocator* allocator)
    : mpAllocator(orLibrary(allocator)),
      mEntries(0, std::hash<std::uint64_t>(), std::equal_to<std::uint64_t>(),
               YarroSTL::allocator<std::pair<const std::uint64_t, Entry>>(mpAllocator, kCacheName)),
      mLookupSet(allocator)
{
    mEntries.max_load_factor(1.0f);
}

AddressRepCache::~AddressRepCache() = default;

void AddressRepCache::SetAllocator(Allocator::ICoreAllocator* allocator)
{
    mpAllocator = orLibrary(allocator);
    if (mEntries.empty()) {
        mEntries = YarroSTL::unordered_map<std::uint64_t, Entry>(
            0, std::hash<std::uint64_t>(), std::equal_to<std::uint64_t>(),
            YarroSTL::allocator<std::pair<const std::uint64_t, Entry>>(mpAllocator, kCacheName));
        mEntries.max_load_factor(1.0f);
    }
    mLookupSet.SetAllocator(allocator);
}

AddressRepCache::Entry& AddressRepCache::findOrCreate(std::uint64_t address)
{
    auto it = mEntries.find(address);
    if (it != mEntries.end())
        return it->second;
    mnByteCount += 104;
    Entry& e = mEntries[address];
    for (auto& t : e.mText)
        t = YarroSTL::string8(YarroSTL::allocator<char>(mpAllocator, kCacheName));
    return e;
}

void AddressRepCache::SetAddressRep(AddressRepType type, std::uint64_t address, const char* text,
                                    std::ptrdiff_t length, int intValue)
{
    if (type < 0 || type >= kARTCount)
        return;
    Entry& e = findOrCreate(address);
    const std::size_t n = length < 0 ? std::strlen(text) : static_cast<std::size_t>(length);
    mnByteCount += n + 1;
    e.mPresent |= static_cast<std::uint8_t>(1u << type);
    // Offsets and lines are kept whole: a 12- or 16-bit field would show an offset of 4100 as 4.
    if (type == kARTFileLine)
        e.mLine = static_cast<std::uint32_t>(intValue);
    else if (type == kARTFunction)
        e.mFunctionOffset = static_cast<std::uint32_t>(intValue);
    e.mText[type].assign(text, n);
}

int AddressRepCache::GetAddressRep(int flags, std::uint64_t address, const char** pRepArray,
                                   int* pIntValueArray, bool bLookupIfMissing)
{
    Entry* e = &findOrCreate(address);
    if (bLookupIfMissing && (flags & ~e->mPresent & kARTFlagAll)) {
        YarroSTL::allocator<char> a(mpAllocator, kCacheName);
        FixedString8 texts[kARTCount] = {FixedString8(a), FixedString8(a), FixedString8(a), FixedString8(a)};
        int values[kARTCount] = {};
        mLookupSet.GetAddressRep(flags, address, texts, values);
        for (int k = 0; k < kARTCount; ++k)
            if ((flags & (1 << k)) && !texts[k].empty())
                SetAddressRep(static_cast<AddressRepType>(k), address, texts[k].data(),
                              static_cast<std::ptrdiff_t>(texts[k].size()), values[k]);
        e = &findOrCreate(address); // storing may have rehashed the map
    }
    int found = 0;
    for (int k = 0; k < kARTCount; ++k) {
        pRepArray[k] = nullptr;
        pIntValueArray[k] = 0;
        if ((flags & (1 << k)) && (e->mPresent & (1 << k)) && !e->mText[k].empty()) {
            pRepArray[k] = e->mText[k].c_str();
            pIntValueArray[k] = k == kARTFileLine ? static_cast<int>(e->mLine)
                              : k == kARTFunction ? static_cast<int>(e->mFunctionOffset)
                                                  : 0;
            found |= 1 << k;
        }
    }
    return found;
}

int AddressRepCache::GetAddressRep(int flags, std::uint64_t address, FixedString8* pRepArray,
                                   int* pIntValueArray)
{
    const char* texts[kARTCount];
    int values[kARTCount];
    const int found = GetAddressRep(flags, address, texts, values, true);
    for (int k = 0; k < kARTCount; ++k) {
        if (texts[k]) {
            pRepArray[k].assign(texts[k]);
            pIntValueArray[k] = values[k];
        }
    }
    return found;
}

// ---- library state ----

AddressRepCache* SetAddressRepCache(AddressRepCache* cache)
{
    AddressRepCache* previous = gpDefaultCache;
    gpDefaultCache = cache;
    return previous;
}

AddressRepCache* GetAddressRepCache()
{
    return gpDefaultCache;
}

Allocator::ICoreAllocator* GetAllocator()
{
    static Allocator::ICoreAllocator* const allocator = Allocator::GetDefaultCoreAllocator();
    return allocator;
}

} // namespace Callstack
} // namespace Yarro
