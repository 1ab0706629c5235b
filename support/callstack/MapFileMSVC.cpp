#include "support/callstack/MapFileMSVC.h"

#include "support/io/FileStream.h"
#include "support/io/StreamBuffer.h"
#include "support/io/StreamFunctions.h"
#include "support/stdc/Scan.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace Yarro {
namespace Callstack {

namespace {

constexpr std::size_t kLineCapacity = 2601;
constexpr std::uint64_t kMaxMsvcOffset = 65536;
// Lazy mode does not know the last symbol before it is needed: it accepts this much of a module.
constexpr std::uint64_t kLazyRange = 100000000;

bool startsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

} // namespace

MapFileMSVC::MapFileMSVC(Allocator::ICoreAllocator* allocator)
    : mpAllocator(allocator ? allocator : GetAllocator()),
      mPath(YarroSTL::allocator<char16_t>(mpAllocator, kAllocationName)),
      mSegments(YarroSTL::allocator<Segment>(mpAllocator, kAllocationName)),
      mSectionBases(YarroSTL::allocator<std::uint64_t>(mpAllocator, kAllocationName)),
      mSymbols(std::less<std::uint64_t>(), YarroSTL::allocator<std::pair<const std::uint64_t, Symbol>>(mpAllocator, kAllocationName)),
      mFiles(YarroSTL::allocator<YarroSTL::string8>(mpAllocator, kAllocationName)),
      mLines(std::less<std::uint64_t>(), YarroSTL::allocator<std::pair<const std::uint64_t, LineRecord>>(mpAllocator, kAllocationName))
{
}

MapFileMSVC::~MapFileMSVC()
{
    Shutdown();
}

void MapFileMSVC::SetAllocator(Allocator::ICoreAllocator* allocator)
{
    // Tables already filled stay with the allocator that made them.
    if (!mbLoaded)
        mpAllocator = allocator ? allocator : GetAllocator();
}

void MapFileMSVC::SetOption(int option, int value)
{
    if (option == kSFOptionLazyLoad && !mbLoaded)
        mbLazy = value != 0;
    else if (option == kSFOptionOffline)
        mbOffline = value != 0;
    else if (option == kSFOptionReadBufferSize && value > 0)
        mnReadBufferSize = static_cast<std::uint64_t>(value);
}

bool MapFileMSVC::Init(const char16_t* path, bool delayLoad)
{
    mPath = path ? path : u"";
    return delayLoad || load();
}

bool MapFileMSVC::Shutdown()
{
    mbLoaded = false;
    mSegments.clear();
    mSectionBases.clear();
    mSymbols.clear();
    mFiles.clear();
    mLines.clear();
    mnBaseAddress = kBaseAddressUnspecified;
    mnPreferredLoadAddress = 0;
    mbEndOfFile = false;
    mIndex.clear();
    mpExtend.reset();
    mpSearch.reset();
    return true;
}

bool MapFileMSVC::inCodeSegment(std::uint32_t section, std::uint32_t offset) const
{
    for (const Segment& s : mSegments)
        if (s.mSection == section && offset >= s.mStart && offset - s.mStart < s.mLength)
            return true;
    return false;
}

bool MapFileMSVC::load()
{
    if (mbLoaded)
        return !mSymbols.empty() || !mIndex.empty();
    mbLoaded = true;
    auto file = std::make_unique<MapLineStream>(mPath.c_str(), mnReadBufferSize, mpAllocator);
    if (file->IsOpen()) {
        IO::IStream* const stream = file->Stream();
        if (mbLazy) {
            // About 40000 index records for a whole file, however large.
            mnIndexStep = std::max<std::uint64_t>(file->GetSize() / 40000, 1);
            mIndex.reserve(256);
        }
        static thread_local char buffer[kLineCapacity];
        char name[2049];
        int state = 0;
        std::size_t currentFile = 0;
        for (;;) {
            const std::int64_t position = stream->GetPosition();
            const std::uint64_t n = IO::ReadLine(stream, buffer, sizeof buffer);
            if (n == IO::IStream::kSizeTypeDone) {
                mbEndOfFile = true;
                break;
            }
            const char* line = buffer;
            while (*line == ' ')
                ++line;
            if (!*line)
                continue;
            if (startsWith(line, "Start")) {
                state = 1;
            } else if (startsWith(line, "Preferred")) {
                unsigned long long preferred = 0;
                if (std::strlen(line) > 9 && StdC::Sscanf(line + 9, " load address is %I64x", &preferred) == 1)
                    mnPreferredLoadAddress = preferred;
            } else if (startsWith(line, "Address")) {
                state = 2;
            } else if (startsWith(line, "Line numbers")) {
                state = 0;
                int open = 0, close = 0;
                char c = 0;
                if (!mbLazy && StdC::Sscanf(line + 12, " for %*[^(](%n%*[^)]%n%c", &open, &close, &c) >= 1
                    && c == ')' && close > open) {
                    const char* start = line + 12 + open;
                    const char* end = line + 12 + close;
                    for (const char* p = start; p < end; ++p)
                        if (*p == '/' || *p == '\\' || *p == ':')
                            start = p + 1;
                    mFiles.emplace_back(start, end, YarroSTL::allocator<char>(mpAllocator, kAllocationName));
                    currentFile = mFiles.size() - 1;
                    state = 3;
                }
            } else if (startsWith(line, "Exports")) {
                state = 0;
            } else if (state == 1) {
                unsigned section = 0, offset = 0, length = 0;
                char kind[33] = {};
                if (StdC::Sscanf(line, "%x:%x %xH %*s %32s", &section, &offset, &length, kind) == 4
                    && std::strcmp(kind, "CODE") == 0) {
                    mSegments.push_back(Segment{section, offset, length});
                    if (mSectionBases.size() < section + 1u)
                        mSectionBases.resize(section + 1u, 0);
                }
            } else if (state == 2) {
                unsigned section = 0, offset = 0;
                unsigned long long address = 0;
                if (StdC::Sscanf(line, "%x:%x %2048s %I64x", &section, &offset, name, &address) != 4)
                    continue;
                bool code = false;
                for (const Segment& s : mSegments)
                    code = code || s.mSection == section;
                if (!code)
                    continue;
                if (mbLazy) {
                    // The first code public starts the index; the rest is read as look-ups need it.
                    mIndex.push_back(MapIndexRecord{address, static_cast<std::uint64_t>(position)});
                    mpSearch = std::make_unique<MapLineStream>(mPath.c_str(), mnReadBufferSize, mpAllocator);
                    mpExtend = std::move(file);
                    break;
                }
                if (mSymbols.find(address) == mSymbols.end()) {
                    FormatSymbolName(name, buffer, sizeof buffer, kSymbolNameStyleMSVC);
                    mSymbols.emplace(address, Symbol{section, offset,
                                                     YarroSTL::string8(buffer, YarroSTL::allocator<char>(mpAllocator, kAllocationName))});
                }
                if (section < mSectionBases.size())
                    mSectionBases[section] = address - offset;
            } else if (state == 3) {
                unsigned v[12] = {};
                const int got = StdC::Sscanf(line, "%u %x:%x %u %x:%x %u %x:%x %u %x:%x", &v[0], &v[1], &v[2], &v[3], &v[4],
                                             &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11]);
                for (int t = 0; t + 3 <= got; t += 3) {
                    const unsigned lineNo = v[t], section = v[t + 1], offset = v[t + 2];
                    if (section < mSectionBases.size())
                        mLines[mSectionBases[section] + offset] = LineRecord{currentFile, lineNo};
                }
            }
        }
    }
    file.reset();
    const bool any = !mSymbols.empty() || !mIndex.empty();
    if (any && mnBaseAddress == kBaseAddressUnspecified && !mbOffline) {
        const std::uint64_t base = GetModuleBaseAddress(mPath.c_str());
        if (base)
            mnBaseAddress = base;
    }
    return any;
}

void MapFileMSVC::extendIndex(std::uint64_t wanted)
{
    static thread_local char buffer[kLineCapacity];
    while (!mbEndOfFile && mpExtend && mIndex.back().mAddress <= wanted) {
        IO::IStream* const stream = mpExtend->Stream();
        bool have = false;
        MapIndexRecord last{0, 0};
        for (std::uint64_t k = 0; k < mnIndexStep; ++k) {
            const std::int64_t position = stream->GetPosition();
            unsigned section = 0;
            int consumed = 0;
            if (IO::ReadLine(stream, buffer, sizeof buffer) == IO::IStream::kSizeTypeDone
                || StdC::Sscanf(buffer, "%x:%n", &section, &consumed) != 1 || consumed == 0 || section == 0) {
                // The publics end here: the last record stands above every address.
                if (have)
                    mIndex.push_back(last);
                mIndex.push_back(MapIndexRecord{~std::uint64_t(0), static_cast<std::uint64_t>(position)});
                mbEndOfFile = true;
                mpExtend.reset();
                return;
            }
            unsigned long long address = 0;
            if (StdC::Sscanf(buffer, "%*x:%*x %*s %I64x", &address) == 1) {
                last = MapIndexRecord{address, static_cast<std::uint64_t>(position)};
                have = true;
            }
        }
        if (have)
            mIndex.push_back(last);
    }
}

bool MapFileMSVC::lazySearch(std::uint64_t wanted, std::uint64_t* address, Symbol* symbol)
{
    IO::IStream* const stream = mpSearch ? mpSearch->SeekIndex(mIndex, wanted) : nullptr;
    if (!stream)
        return false;
    static thread_local char buffer[kLineCapacity];
    bool found = false;
    std::int64_t best = 0;
    for (;;) {
        const std::int64_t position = stream->GetPosition();
        if (IO::ReadLine(stream, buffer, sizeof buffer) == IO::IStream::kSizeTypeDone)
            break;
        unsigned long long at = 0;
        if (!buffer[0] || !std::isxdigit(static_cast<unsigned char>(buffer[1]))
            || StdC::Sscanf(buffer, "%*x:%*x %*s %I64x", &at) != 1)
            continue;
        if (at > wanted)
            break; // the publics are in address order
        best = position;
        found = true;
    }
    if (!found || !stream->SetPosition(best) || IO::ReadLine(stream, buffer, sizeof buffer) == IO::IStream::kSizeTypeDone)
        return false;
    unsigned section = 0, offset = 0;
    unsigned long long at = 0;
    char name[2049];
    if (StdC::Sscanf(buffer, "%x:%x %2048s %I64x", &section, &offset, name, &at) != 4)
        return false;
    // An undecoration failure leaves the name empty.
    if (!FormatSymbolName(name, buffer, sizeof buffer, kSymbolNameStyleMSVC))
        buffer[0] = 0;
    *address = at;
    symbol->mSection = section;
    symbol->mOffset = offset;
    symbol->mName.assign(buffer);
    return true;
}

int MapFileMSVC::GetAddressRep(int flags, std::uint64_t address, FixedString8* pRepArray, int* pIntValueArray)
{
    return lookUp(flags, address, pRepArray, pIntValueArray, 0);
}

int MapFileMSVC::lookUp(int flags, std::uint64_t address, FixedString8* pRepArray, int* pIntValueArray, int depth)
{
    load();
    const std::uint64_t base = mnBaseAddress == kBaseAddressUnspecified ? mnPreferredLoadAddress : mnBaseAddress;
    const std::uint64_t last = mSymbols.empty() ? mnPreferredLoadAddress : mSymbols.rbegin()->first;
    const std::uint64_t range = mbLazy ? kLazyRange : last - mnPreferredLoadAddress + 10000;
    if (address < base || address - base >= range)
        return 0;
    const std::uint64_t mapAddress = address - base + mnPreferredLoadAddress;
    int found = 0;
    if ((flags & kARTFlagFileLine) && !mLines.empty()) {
        auto it = mLines.upper_bound(mapAddress);
        if (it != mLines.begin()) {
            --it;
            pRepArray[kARTFileLine].assign(mFiles[it->second.mFile].c_str());
            pIntValueArray[kARTFileLine] = static_cast<int>(it->second.mLine);
            found |= kARTFlagFileLine;
        }
    }
    if (!(flags & kARTFlagFunction))
        return found;
    std::uint64_t symbolAddress = 0;
    Symbol lazySymbol{0, 0, YarroSTL::string8(YarroSTL::allocator<char>(mpAllocator, kAllocationName))};
    const Symbol* symbol = nullptr;
    if (mbLazy) {
        if (mIndex.empty())
            return found;
        if (mapAddress >= mIndex.back().mAddress)
            extendIndex(mapAddress);
        if (mapAddress >= mIndex.back().mAddress || !lazySearch(mapAddress, &symbolAddress, &lazySymbol))
            return found;
        symbol = &lazySymbol;
    } else {
        auto it = mSymbols.upper_bound(mapAddress);
        if (it == mSymbols.begin())
            return found;
        --it;
        symbolAddress = it->first;
        symbol = &it->second;
    }
    if (startsWith(symbol->mName.c_str(), "Label_")) {
        // A label inside a function: the function is what comes before it.
        if (depth >= 64 || symbolAddress == 0)
            return found;
        for (auto& text : {&pRepArray[kARTFileLine], &pRepArray[kARTFunction]})
            text->clear();
        return lookUp(flags, symbolAddress - 1 - mnPreferredLoadAddress + base, pRepArray, pIntValueArray, depth + 1);
    }
    const std::uint64_t offset = mapAddress - symbolAddress;
    if (inCodeSegment(symbol->mSection, symbol->mOffset) && offset < kMaxMsvcOffset) {
        pRepArray[kARTFunction].assign(symbol->mName.c_str());
        pIntValueArray[kARTFunction] = static_cast<int>(offset);
        found |= kARTFlagFunction;
    }
    return found;
}

} // namespace Callstack
} // namespace Yarro
