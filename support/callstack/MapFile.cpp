#include "support/callstack/MapFile.h"

#include "support/io/FileStream.h"
#include "support/io/StreamBuffer.h"
#include "support/io/StreamFunctions.h"
#include "support/stdc/Number.h"
#include "support/stdc/Scan.h"
#include "support/stdc/String.h"
#include "support/stdc/TextEncoding.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace Yarro {
namespace Callstack {

__attribute__((noinline, used)) void YarroCallstackBookmarkFunction()
{
    __asm__ volatile("");
}

namespace {

constexpr std::size_t kNamePoolBlock = 65536;
constexpr std::size_t kMaxName = 255;
constexpr std::uint64_t kMaxOffset = 65536;

void* poolBlock(std::size_t requested, std::size_t* actual, void* userData)
{
    const std::size_t size = std::max(requested, kNamePoolBlock);
    void* block = (*static_cast<Allocator::ICoreAllocator**>(userData))->allocate(size, "YarroCallstack/YarroCallstack/NamePool", 0);
    *actual = block ? size : 0;
    return block;
}

void poolRelease(void* block, void* userData)
{
    // A block's header holds its end, so its size is known again here.
    char* const end = static_cast<char**>(block)[1];
    (*static_cast<Allocator::ICoreAllocator**>(userData))->deallocate(
        block, static_cast<std::size_t>(end - static_cast<char*>(block)));
}

bool isHex(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// The hexadecimal number after leading blanks ("0x" allowed); `end` gets the text behind it.
std::uint64_t hexAt(const char* text, const char** end)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    return StdC::StrtoU64(text, end, 16);
}

const char* skipBlanks(const char* text)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    return text;
}

} // namespace

MapLineStream::MapLineStream(const char16_t* path, std::uint64_t bufferSize, Allocator::ICoreAllocator* allocator)
    : mFile(path), mBuffer(bufferSize, 0, nullptr, allocator)
{
    mFile.AddRef(); // the buffer's reference must not end this member's life
    mbOpen = mFile.Open();
    if (mbOpen)
        mBuffer.SetStream(&mFile);
}

IO::IStream* MapLineStream::SeekIndex(const std::vector<MapIndexRecord>& index, std::uint64_t wanted)
{
    if (index.empty())
        return nullptr;
    auto record = std::upper_bound(index.begin(), index.end(), wanted,
                                   [](std::uint64_t a, const MapIndexRecord& r) { return a < r.mAddress; });
    if (record != index.begin())
        --record;
    return mBuffer.SetPosition(static_cast<std::int64_t>(record->mPosition)) ? &mBuffer : nullptr;
}

MapLineStream::~MapLineStream()
{
    mBuffer.SetStream(nullptr);
    mFile.Close();
}

MapFileSorted::MapFileSorted(Allocator::ICoreAllocator* allocator, const char* allocationName, std::size_t reserve)
    : mpAllocator(allocator ? allocator : GetAllocator()),
      mpAllocationName(allocationName),
      mnReserve(reserve),
      mPath(YarroSTL::allocator<char16_t>(mpAllocator, allocationName)),
      mSymbols(YarroSTL::allocator<Symbol>(mpAllocator, allocationName)),
      mNames(nullptr, Allocator::BlockArena::kNoBlock, &poolBlock, &poolRelease, &mpAllocator)
{
    mNames.mnDefaultBlockSize = kNamePoolBlock;
}

MapFileSorted::~MapFileSorted()
{
    Shutdown();
}

void MapFileSorted::SetAllocator(Allocator::ICoreAllocator* allocator)
{
    // Tables already filled stay with the allocator that made them.
    if (mbLoaded)
        return;
    mNames.FreeAll();
    mpAllocator = allocator ? allocator : GetAllocator();
    mSymbols = YarroSTL::vector<Symbol>(YarroSTL::allocator<Symbol>(mpAllocator, mpAllocationName));
}

void MapFileSorted::SetOption(int option, int value)
{
    if (option == kSFOptionOffline)
        mbOffline = value != 0;
    else if (option == kSFOptionReadBufferSize && value > 0)
        mnReadBufferSize = static_cast<std::uint64_t>(value);
}

bool MapFileSorted::Init(const char16_t* path, bool delayLoad)
{
    mPath = path ? path : u"";
    if (delayLoad)
        return true;
    return load();
}

bool MapFileSorted::Shutdown()
{
    mbLoaded = false;
    mSymbols.clear();
    mSymbols.shrink_to_fit();
    mNames.FreeAll();
    mnBaseAddress = kBaseAddressUnspecified;
    forget();
    return true;
}

void MapFileSorted::insert(std::uint64_t address, const char* name, std::size_t length)
{
    if (address == 0 || length == 0)
        return;
    length = std::min(length, kMaxName);
    char* copy = static_cast<char*>(mNames.Allocate(length + 1));
    if (!copy)
        return;
    std::memcpy(copy, name, length);
    copy[length] = '\0';
    // Before the first record whose address is not smaller: of several at one address, the one
    // read first ends up last and is the one found.
    auto at = std::lower_bound(mSymbols.begin(), mSymbols.end(), address,
                               [](const Symbol& s, std::uint64_t a) { return s.mAddress < a; });
    mSymbols.insert(at, Symbol{address, copy});
}

bool MapFileSorted::load()
{
    if (mbLoaded)
        return anySymbols();
    mbLoaded = true;
    auto file = std::make_unique<MapLineStream>(mPath.c_str(), mnReadBufferSize, mpAllocator);
    if (file->IsOpen()) {
        mSymbols.reserve(mnReserve);
        readSymbols(file);
    }
    file.reset();
    if (anySymbols() && mnBaseAddress == kBaseAddressUnspecified && !mbOffline)
        findBase();
    return anySymbols();
}

void MapFileSorted::findBase()
{
    baseFromBookmark();
}

void MapFileSorted::baseFromBookmark()
{
    for (const Symbol& s : mSymbols) {
        if (std::strstr(s.mName, "YarroCallstackBookmarkFunction")) {
            mnBaseAddress = reinterpret_cast<std::uint64_t>(&YarroCallstackBookmarkFunction) - s.mAddress;
            return;
        }
    }
}

void MapFileSorted::baseFromModule()
{
    const std::uint64_t base = GetModuleBaseAddress(mPath.c_str());
    if (base)
        mnBaseAddress = base;
}

bool MapFileSorted::findSymbol(std::uint64_t wanted, std::uint64_t* address, char* name, std::size_t capacity)
{
    auto after = std::upper_bound(mSymbols.begin(), mSymbols.end(), wanted,
                                  [](std::uint64_t a, const Symbol& s) { return a < s.mAddress; });
    if (after == mSymbols.begin())
        return false;
    *address = (after - 1)->mAddress;
    StdC::Strlcpy(name, (after - 1)->mName, capacity);
    return true;
}

int MapFileSorted::GetAddressRep(int flags, std::uint64_t address, FixedString8* pRepArray, int* pIntValueArray)
{
    load();
    const std::uint64_t base = mnBaseAddress == kBaseAddressUnspecified ? 0 : mnBaseAddress;
    if (address < base || !(flags & kARTFlagFunction))
        return 0;
    const std::uint64_t wanted = tableAddress(address, base);
    std::uint64_t symbolAddress = 0;
    char raw[kMaxName + 1];
    if (!findSymbol(wanted, &symbolAddress, raw, sizeof raw))
        return 0;
    const std::uint64_t offset = wanted - symbolAddress;
    if (offset >= kMaxOffset)
        return 0;
    char name[513];
    DemangleItaniumName(raw, name, sizeof name);
    pRepArray[kARTFunction].assign(name);
    pIntValueArray[kARTFunction] = static_cast<int>(offset);
    return kARTFlagFunction;
}

// ---- GNU ld ----

void MapFileGCC3::readSymbols(std::unique_ptr<MapLineStream>& file)
{
    IO::IStream* const stream = file->Stream();
    char line[513];
    bool taking = false;
    for (;;) {
        const std::uint64_t n = IO::ReadLine(stream, line, sizeof line);
        if (n == IO::IStream::kSizeTypeDone)
            break;
        if (line[0] == ' ' && line[1] == '.') {
            if (std::strncmp(line, " .text ", 7) == 0) {
                taking = true;
            } else if (std::strncmp(line, " .gnu.linkonce", 14) == 0) {
                IO::ReadLine(stream, line, sizeof line);
                taking = true;
            } else if (std::strncmp(line, " .text._Z", 9) == 0) {
                // The section's address sits on the next line when the name is long.
                std::int64_t resume = stream->GetPosition();
                if (IO::ReadLine(stream, line, sizeof line) != IO::IStream::kSizeTypeDone) {
                    if (std::strlen(line) > 36 && std::strncmp(line, "        ", 8) == 0 && isHex(line[36])) {
                        resume = stream->GetPosition();
                        IO::ReadLine(stream, line, sizeof line);
                    }
                    taking = std::strncmp(line, "        ", 8) == 0;
                }
                stream->SetPosition(resume);
            } else {
                taking = false;
            }
            continue;
        }
        if (!taking)
            continue;
        const char* rest = nullptr;
        const std::uint64_t address = hexAt(line, &rest);
        if (rest == line)
            continue;
        const char* name = skipBlanks(rest);
        // An input section's line (its size, then the object file) names no symbol.
        if (name[0] == '0' && (name[1] == 'x' || name[1] == 'X'))
            continue;
        insert(address, name, std::strlen(name));
    }
}

// ---- Apple ld ----

void MapFileApple::readSymbols(std::unique_ptr<MapLineStream>& file)
{
    IO::IStream* const stream = file->Stream();
    char line[513];
    bool taking = false;
    for (;;) {
        const std::uint64_t n = IO::ReadLine(stream, line, sizeof line);
        if (n == IO::IStream::kSizeTypeDone)
            break;
        if (line[0] == '#') {
            taking = std::strncmp(line, "# Symbols:", 10) == 0;
            if (taking)
                IO::ReadLine(stream, line, sizeof line); // the column header
            continue;
        }
        if (!taking)
            continue;
        const char* rest = nullptr;
        const std::uint64_t address = hexAt(line, &rest);
        const char* bracket = std::strchr(line, ']');
        if (!bracket)
            continue;
        const char* name = skipBlanks(bracket + 1);
        insert(address, name, std::strlen(name));
    }
}

// ---- SN Systems ----

void MapFileSN::SetOption(int option, int value)
{
    if (option == kSFOptionLazyLoad && !mbLoaded)
        mbLazy = value != 0;
    else
        MapFileSorted::SetOption(option, value);
}

void MapFileSN::forget()
{
    mbEndOfFile = false;
    mIndex.clear();
    mpExtend.reset();
    mpSearch.reset();
}

void MapFileSN::readSymbols(std::unique_ptr<MapLineStream>& file)
{
    IO::IStream* const stream = file->Stream();
    if (mbLazy)
        mSymbols.clear();
    char line[769];
    bool taking = false;
    for (;;) {
        const std::int64_t position = stream->GetPosition();
        const std::uint64_t n = IO::ReadLine(stream, line, sizeof line);
        if (n == IO::IStream::kSizeTypeDone)
            break;
        const std::size_t length = std::strlen(line);
        if (length <= 24)
            continue;
        const char* out = line + 24;
        if (std::strncmp(out, ".text", 5) == 0) {
            taking = true;
            continue;
        }
        if (std::strstr(out, "__text_end"))
            continue;
        if (std::strncmp(out, ".interp", 7) == 0) {
            if (StdC::StrtoU64(line, nullptr, 16) == 0)
                mbRelative = true;
            continue; // column 24 is not a space
        }
        if (*out != ' ') {
            taking = false;
            continue;
        }
        if (!taking || length <= 48)
            continue;
        bool blank = true;
        for (std::size_t i = 24; i < 48; ++i)
            blank = blank && line[i] == ' ';
        if (!blank)
            continue;
        if (mbLazy) {
            // The first symbol starts the index; the rest of the file is read as look-ups need it.
            mIndex.push_back(MapIndexRecord{StdC::StrtoU64(line, nullptr, 16), static_cast<std::uint64_t>(position)});
            mpSearch = std::make_unique<MapLineStream>(mPath.c_str(), mnReadBufferSize, mpAllocator);
            mpExtend = std::move(file);
            return;
        }
        insert(StdC::StrtoU64(line, nullptr, 16), line + 48, length - 48);
    }
    mbEndOfFile = true;
}

// Object-file lines (column 40) start the symbols of one object; each becomes an index record,
// until one lies above `wanted`. A line outside the section, or the file's end, ends the file.
void MapFileSN::extendIndex(std::uint64_t wanted)
{
    char line[769];
    while (!mbEndOfFile && mpExtend) {
        IO::IStream* const stream = mpExtend->Stream();
        const std::uint64_t n = IO::ReadLine(stream, line, sizeof line);
        const std::size_t length = n == IO::IStream::kSizeTypeDone ? 0 : std::strlen(line);
        if (length <= 24 || line[24] != ' ') {
            // Only the extending stream closes: the searching one still serves the index.
            mbEndOfFile = true;
            mpExtend.reset();
            return;
        }
        unsigned long long address = 0;
        unsigned size = 0;
        if (length > 40 && line[40] != ' ' && StdC::Sscanf(line, "%I64x %x", &address, &size) == 2) {
            mIndex.push_back(MapIndexRecord{address, static_cast<std::uint64_t>(stream->GetPosition())});
            if (address > wanted)
                return;
        }
    }
}

bool MapFileSN::findSymbol(std::uint64_t wanted, std::uint64_t* address, char* name, std::size_t capacity)
{
    if (!mbLazy)
        return MapFileSorted::findSymbol(wanted, address, name, capacity);
    if (mIndex.empty() || !mpSearch)
        return false;
    if (wanted >= mIndex.back().mAddress)
        extendIndex(wanted);
    if (wanted > mIndex.back().mAddress + kMaxOffset)
        return false;
    IO::IStream* const stream = mpSearch->SeekIndex(mIndex, wanted);
    if (!stream)
        return false;
    char line[769];
    for (;;) {
        if (IO::ReadLine(stream, line, sizeof line) == IO::IStream::kSizeTypeDone)
            return false;
        const std::size_t length = std::strlen(line);
        if (length <= 24 || !isHex(line[0]))
            continue;
        if (line[24] != ' ' || (length > 40 && line[40] != ' '))
            return false; // the next section's or the next object's symbols
        unsigned long long start = 0;
        unsigned size = 0;
        if (StdC::Sscanf(line, "%I64x %x", &start, &size) != 2)
            continue;
        if (start <= wanted && wanted < start + size) {
            *address = start;
            StdC::Strlcpy(name, length > 48 ? line + 48 : "", std::min(capacity, kMaxName + 1));
            return true;
        }
    }
}

} // namespace Callstack
} // namespace Yarro
