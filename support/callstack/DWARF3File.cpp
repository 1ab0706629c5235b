#include "support/callstack/DWARF3File.h"

#include "support/callstack/ExternalToolLookup.h"
#include "support/io/StreamFunctions.h"
#include "support/stdc/TextEncoding.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Yarro {
namespace Callstack {

namespace {

constexpr std::uint32_t kSectionTypeSymbolTable = 2;
constexpr std::uint32_t kSectionTypeNoBits = 8;
constexpr std::uint16_t kElfTypeDynamic = 3;
constexpr std::uint32_t kSegmentLoad = 1;
// The first entry of a unit needs no more than this; bigger units are read in part.
constexpr std::uint64_t kUnitHeadBytes = 4096;

// A bounds-checked reader over bytes of one section; a read past the end sets `ok` false and
// gives zeros from then on.
struct Cursor {
    const unsigned char* p;
    const unsigned char* end;
    bool big;
    bool ok = true;

    Cursor(const void* data, std::size_t size, bool bigEndian)
        : p(static_cast<const unsigned char*>(data)), end(p + size), big(bigEndian) {}

    std::size_t left() const { return static_cast<std::size_t>(end - p); }
    bool skip(std::uint64_t n)
    {
        if (!ok || n > left())
            return ok = false;
        p += n;
        return true;
    }
    std::uint64_t fixed(int n)
    {
        if (!ok || static_cast<std::size_t>(n) > left()) {
            ok = false;
            return 0;
        }
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= static_cast<std::uint64_t>(big ? p[i] : p[n - 1 - i]) << (8 * (n - 1 - i));
        p += n;
        return v;
    }
    std::uint8_t u8() { return static_cast<std::uint8_t>(fixed(1)); }
    std::uint64_t uleb()
    {
        std::uint64_t v = 0;
        for (int shift = 0;; shift += 7) {
            if (!ok || p == end) {
                ok = false;
                return 0;
            }
            const unsigned char b = *p++;
            if (shift < 64)
                v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80))
                return v;
        }
    }
    std::int64_t sleb()
    {
        std::int64_t v = 0;
        int shift = 0;
        unsigned char b = 0;
        do {
            if (!ok || p == end) {
                ok = false;
                return 0;
            }
            b = *p++;
            if (shift < 64)
                v |= static_cast<std::int64_t>(b & 0x7F) << shift;
            shift += 7;
        } while (b & 0x80);
        if (shift < 64 && (b & 0x40))
            v |= -(static_cast<std::int64_t>(1) << shift);
        return v;
    }
    const char* cstr()
    {
        const unsigned char* zero = static_cast<const unsigned char*>(std::memchr(p, 0, left()));
        if (!ok || !zero) {
            ok = false;
            return "";
        }
        const char* s = reinterpret_cast<const char*>(p);
        p = zero + 1;
        return s;
    }
};

// The length of a unit and whether it uses 64-bit offsets.
bool unitLength(Cursor& c, std::uint64_t& length, int& offsetSize)
{
    length = c.fixed(4);
    offsetSize = 4;
    if (length == 0xFFFFFFFFu) {
        length = c.fixed(8);
        offsetSize = 8;
    } else if (length >= 0xFFFFFFF0u) {
        return false;
    }
    return c.ok;
}

bool isAbsolute(const YarroSTL::string8& path)
{
    return !path.empty() && (path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':'));
}

YarroSTL::string8 joinPath(const YarroSTL::string8& dir, const YarroSTL::string8& name)
{
    if (dir.empty() || isAbsolute(name))
        return name;
    YarroSTL::string8 out(dir);
    if (out.back() != '/')
        out += '/';
    out += name;
    return out;
}

} // namespace

// ---- ELF headers ----

bool ElfReader::ReadHeader(IO::IStream* stream)
{
    mValid = false;
    mContainerOffset = 0;
    unsigned char ident[16];
    if (!stream->SetPosition(0) || stream->Read(ident, 16) != 16)
        return false;
    if (std::memcmp(ident, "SCE\0", 4) == 0) {
        std::uint64_t offset = 0;
        if (!IO::ReadUint64(stream, offset, 0) || offset > static_cast<std::uint64_t>(INT64_MAX)
            || !stream->SetPosition(static_cast<std::int64_t>(offset)) || stream->Read(ident, 16) != 16)
            return false;
        mContainerOffset = offset;
    }
    if (std::memcmp(ident, "\x7f" "ELF", 4) != 0 || (ident[4] != 1 && ident[4] != 2))
        return false;
    mClass = ident[4];
    mBigEndian = ident[5] == 2;
    const int e = Endian();
    bool ok = IO::ReadUint16(stream, mType, e) && IO::ReadUint16(stream, mMachine, e)
              && IO::ReadUint32(stream, mVersion, e);
    if (mClass == 1) {
        std::uint32_t entry = 0, ph = 0, sh = 0;
        ok = ok && IO::ReadUint32(stream, entry, e) && IO::ReadUint32(stream, ph, e) && IO::ReadUint32(stream, sh, e);
        mEntry = entry;
        mProgramHeaderOffset = ph;
        mSectionHeaderOffset = sh;
    } else {
        ok = ok && IO::ReadUint64(stream, mEntry, e) && IO::ReadUint64(stream, mProgramHeaderOffset, e)
             && IO::ReadUint64(stream, mSectionHeaderOffset, e);
    }
    ok = ok && IO::ReadUint32(stream, mFlags, e) && IO::ReadUint16(stream, mHeaderSize, e)
         && IO::ReadUint16(stream, mProgramHeaderEntrySize, e) && IO::ReadUint16(stream, mProgramHeaderCount, e)
         && IO::ReadUint16(stream, mSectionHeaderEntrySize, e) && IO::ReadUint16(stream, mSectionHeaderCount, e)
         && IO::ReadUint16(stream, mStringTableIndex, e);
    mFileSize = stream->GetSize();
    mValid = ok;
    return ok;
}

std::uint32_t ElfReader::GetSectionCount() const
{
    return mValid && mSectionHeaderOffset && mSectionHeaderEntrySize ? mSectionHeaderCount : 0;
}

bool ElfReader::ReadSectionHeader(IO::IStream* stream, std::uint32_t index, ElfSectionHeader& h) const
{
    if (index >= GetSectionCount())
        return false;
    const std::uint64_t position = mContainerOffset + mSectionHeaderOffset
                                   + static_cast<std::uint64_t>(index) * mSectionHeaderEntrySize;
    if (position > static_cast<std::uint64_t>(INT64_MAX) || !stream->SetPosition(static_cast<std::int64_t>(position)))
        return false;
    // One read for the entry: the crash report looks up sections of every loaded module, and a
    // read per field made that thousands of system calls per module.
    const std::size_t size = mClass == 1 ? 40 : 64;
    unsigned char entry[64];
    if (stream->Read(entry, size) != size)
        return false;
    Cursor c(entry, size, mBigEndian);
    const int word = mClass == 1 ? 4 : 8;
    h.mName = static_cast<std::uint32_t>(c.fixed(4));
    h.mType = static_cast<std::uint32_t>(c.fixed(4));
    h.mFlags = c.fixed(word);
    h.mAddress = c.fixed(word);
    h.mOffset = c.fixed(word);
    h.mSize = c.fixed(word);
    h.mLink = static_cast<std::uint32_t>(c.fixed(4));
    h.mInfo = static_cast<std::uint32_t>(c.fixed(4));
    h.mAlign = c.fixed(word);
    h.mEntrySize = c.fixed(word);
    return c.ok;
}

bool ElfReader::FindSection(IO::IStream* stream, const char* name, ElfSectionHeader& header) const
{
    std::uint32_t tableIndex = mStringTableIndex;
    if (tableIndex >= 0xFF00) {
        ElfSectionHeader first;
        if (tableIndex != 0xFFFF || !ReadSectionHeader(stream, 0, first))
            return false;
        tableIndex = first.mLink;
    }
    ElfSectionHeader names;
    if (!ReadSectionHeader(stream, tableIndex, names) || names.mType == kSectionTypeNoBits)
        return false;
    const std::size_t wanted = std::strlen(name) + 1;
    char buffer[256];
    if (wanted > sizeof buffer)
        return false;
    const std::uint32_t count = GetSectionCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        ElfSectionHeader h;
        if (!ReadSectionHeader(stream, i, h))
            return false;
        const std::uint64_t position = mContainerOffset + names.mOffset + h.mName;
        if (h.mName >= names.mSize || position > static_cast<std::uint64_t>(INT64_MAX)
            || !stream->SetPosition(static_cast<std::int64_t>(position)))
            continue;
        if (stream->Read(buffer, wanted) == wanted && std::memcmp(buffer, name, wanted) == 0) {
            header = h;
            return true;
        }
    }
    return false;
}

// ---- the reader ----

struct DWARF3File::Sections {
    ElfSectionHeader info, abbrev, line, str, lineStr, strOffsets;
    bool hasInfo = false, hasAbbrev = false, hasLine = false, hasStr = false, hasLineStr = false,
         hasStrOffsets = false;
};

DWARF3File::DWARF3File(Allocator::ICoreAllocator* allocator)
    : mpAllocator(allocator ? allocator : GetAllocator()),
      mPath(YarroSTL::allocator<char16_t>(mpAllocator, kAllocationName)),
      mLines(YarroSTL::allocator<LineRange>(mpAllocator, kAllocationName)),
      mFileNames(YarroSTL::allocator<YarroSTL::string8>(mpAllocator, kAllocationName)),
      mFunctions(YarroSTL::allocator<Function>(mpAllocator, kAllocationName)),
      mSymbolNames(YarroSTL::allocator<char>(mpAllocator, kAllocationName))
{
}

DWARF3File::~DWARF3File()
{
    Shutdown();
}

void DWARF3File::SetAllocator(Allocator::ICoreAllocator* allocator)
{
    mpAllocator = allocator ? allocator : GetAllocator();
}

void DWARF3File::SetOption(int option, int value)
{
    if (option == kSFOptionLoadIntoMemory)
        mbLoadIntoMemory = value != 0;
    else if (option == kSFOptionOffline)
        mbOffline = value != 0;
}

IO::IStream* DWARF3File::dataSource()
{
    if (mbMemorySource)
        return &mMemoryStream;
    return mFileStream.GetState() == IO::IStream::kStateSuccess ? static_cast<IO::IStream*>(&mFileStream) : nullptr;
}

bool DWARF3File::readSection(const ElfSectionHeader& h, YarroSTL::string8& out)
{
    IO::IStream* source = dataSource();
    const std::uint64_t fileSize = mElf.mFileSize;
    const std::uint64_t start = mElf.mContainerOffset + h.mOffset;
    // Sizes come from the file: anything that does not lie inside it is refused.
    if (!source || h.mType == kSectionTypeNoBits || start < h.mOffset || start > fileSize
        || h.mSize > fileSize - start)
        return false;
    out.resize(static_cast<std::size_t>(h.mSize));
    return source->SetPosition(static_cast<std::int64_t>(start))
           && (h.mSize == 0 || source->Read(&out[0], h.mSize) == h.mSize);
}

bool DWARF3File::Init(const char16_t* path, bool)
{
    if (!mbLoaded && path) {
        mPath = path;
        mFileStream.SetPath(path);
        mFileStream.Open(IO::IStream::kAccessFlagRead, IO::FileStream::kCDOpenExisting, IO::FileStream::kShareRead);
        if (mbLoadIntoMemory && mFileStream.GetState() == IO::IStream::kStateSuccess) {
            const std::uint64_t size = mFileStream.GetSize();
            void* block = size != IO::IStream::kSizeTypeError && size ? mpAllocator->allocate(size, kAllocationName, 0)
                                                                      : nullptr;
            if (block && mFileStream.Read(block, size) == size) {
                mMemoryStream.SetData(block, size, true, true, mpAllocator);
                mbMemorySource = true;
            } else if (block) {
                mpAllocator->deallocate(block, size);
            }
            mFileStream.Close();
        }
    }
    IO::IStream* source = dataSource();
    if (!mElf.mValid && source)
        mElf.ReadHeader(source);

    if (mElf.mValid && source) {
        ElfSectionHeader text;
        mbDynamic = mElf.mType == kElfTypeDynamic;
        if (mElf.FindSection(source, ".text", text)) {
            mnTextAddress = text.mAddress;
            mnCodeSize = text.mSize;
            if (text.mAddress != 0 && mElf.mType != kTypeRelativeImage && !mbDynamic) {
                mbRelative = false;
                mnBaseAddress = text.mAddress;
            } else {
                mbRelative = true;
                if (mnBaseAddress == kBaseAddressUnspecified && !mbDynamic)
                    mnBaseAddress = 0;
            }
        }
        if (mbDynamic) {
            // Position-independent images: the file's addresses count from the lowest segment.
            mnLowestLoadAddress = ~std::uint64_t(0);
            const int e = mElf.Endian();
            for (std::uint32_t i = 0; i < mElf.mProgramHeaderCount && mElf.mProgramHeaderEntrySize; ++i) {
                const std::uint64_t at = mElf.mContainerOffset + mElf.mProgramHeaderOffset
                                         + static_cast<std::uint64_t>(i) * mElf.mProgramHeaderEntrySize;
                std::uint32_t type = 0;
                std::uint64_t vaddr = 0;
                if (at > static_cast<std::uint64_t>(INT64_MAX) || !source->SetPosition(static_cast<std::int64_t>(at))
                    || !IO::ReadUint32(source, type, e))
                    break;
                bool ok;
                if (mElf.mClass == 1) {
                    std::uint32_t offset = 0, v = 0;
                    ok = IO::ReadUint32(source, offset, e) && IO::ReadUint32(source, v, e);
                    vaddr = v;
                } else {
                    std::uint32_t flags = 0;
                    std::uint64_t offset = 0;
                    ok = IO::ReadUint32(source, flags, e) && IO::ReadUint64(source, offset, e)
                         && IO::ReadUint64(source, vaddr, e);
                }
                if (!ok)
                    break;
                if (type == kSegmentLoad)
                    mnLowestLoadAddress = std::min(mnLowestLoadAddress, vaddr);
            }
            if (mnLowestLoadAddress == ~std::uint64_t(0))
                mnLowestLoadAddress = 0;
        }

        ElfSectionHeader aranges, info, abbrev, line, str;
        if (mElf.FindSection(source, ".debug_aranges", aranges) && mElf.FindSection(source, ".debug_info", info)
            && mElf.FindSection(source, ".debug_abbrev", abbrev) && mElf.FindSection(source, ".debug_line", line)
            && mElf.FindSection(source, ".debug_str", str)) {
            mArangesStart = aranges.mOffset;
            mArangesEnd = aranges.mOffset + aranges.mSize;
            mInfoStart = info.mOffset;
            mAbbrevStart = abbrev.mOffset;
            mAbbrevEnd = abbrev.mOffset + abbrev.mSize;
            mLineStart = line.mOffset;
            mStrStart = str.mOffset;
            YarroSTL::string8 bytes(YarroSTL::allocator<char>(mpAllocator, kAllocationName));
            if (!mpArangesStream && readSection(aranges, bytes) && !bytes.empty()) {
                void* block = mpAllocator->allocate(bytes.size(), kAllocationName, 0);
                void* streamBlock = block ? mpAllocator->allocate(sizeof(IO::MemoryStream), kAllocationName, 0) : nullptr;
                if (streamBlock) {
                    std::memcpy(block, bytes.data(), bytes.size());
                    mpArangesStream = new (streamBlock) IO::MemoryStream(nullptr, 0, kAllocationName);
                    mpArangesStream->SetData(block, bytes.size(), true, true, mpAllocator);
                    mArangesSize = bytes.size();
                } else if (block) {
                    mpAllocator->deallocate(block, bytes.size());
                }
            }
        }

    }
    // The line and symbol tables are read on the first look-up of an address in this module: a
    // crash report asks about a few modules of the many a process loads.
    mbTablesRead = false;
    mLines.clear();
    mFileNames.clear();
    mFunctions.clear();
    mSymbolNames.clear();

    mbLoaded = true;
    if ((mnBaseAddress != kBaseAddressUnspecified && mnBaseAddress != 0) || mbOffline)
        return true;
    char path8[260 * 3];
    if (StdC::Utf16ToUtf8(path8, mPath.c_str(), sizeof path8) >= 0) {
        const std::uint64_t base = GetModuleBaseAddress(path8);
        mnBaseAddress = base ? base : kBaseAddressUnspecified;
    }
    return true;
}

bool DWARF3File::Shutdown()
{
    if (mbLoaded) {
        mFileStream.Close();
        mMemoryStream.SetData(nullptr, 0, false, false);
        mbMemorySource = false;
        mbLoaded = false;
    }
    if (mpArangesStream) {
        mpArangesStream->~MemoryStream();
        mpAllocator->deallocate(mpArangesStream, sizeof(IO::MemoryStream));
        mpArangesStream = nullptr;
        mArangesSize = 0;
    }
    mbTablesRead = false;
    mLines.clear();
    mFunctions.clear();
    mFileNames.clear();
    mSymbolNames.clear();
    return true;
}

std::uint64_t DWARF3File::FileAddress(std::uint64_t address) const
{
    const std::uint64_t base = mnBaseAddress == kBaseAddressUnspecified ? 0 : mnBaseAddress;
    if (address < base)
        return address;
    if (mbDynamic) {
        const std::uint64_t inFile = address - base + mnLowestLoadAddress;
        return inFile >= mnTextAddress && inFile - mnTextAddress < mnCodeSize ? inFile : address;
    }
    if (mbRelative && address - base < mnCodeSize)
        return address - base;
    return address;
}

bool DWARF3File::MayHoldAddress(std::uint64_t address) const
{
    // A fixed-address program's code lies where its file says; a position-independent image's
    // only once its load address is known.
    if (!mbDynamic && !mbRelative && mnCodeSize != 0)
        return address >= mnTextAddress && address - mnTextAddress < mnCodeSize;
    if (!mbDynamic || mnBaseAddress == kBaseAddressUnspecified || mnCodeSize == 0)
        return true;
    if (address < mnBaseAddress)
        return false;
    const std::uint64_t inFile = address - mnBaseAddress + mnLowestLoadAddress;
    return inFile >= mnTextAddress && inFile - mnTextAddress < mnCodeSize;
}

int DWARF3File::GetAddressRep(int flags, std::uint64_t address, FixedString8* pRepArray, int* pIntValueArray)
{
    if (!mbLoaded)
        return 0;
    // Every loaded module has a reader of its own: another module's code is not this one's to
    // answer, neither from its tables nor by a tool run on this file, whose "??" would replace the
    // owner's answer in the set and cost a tool run per module and frame.
    if (!MayHoldAddress(address))
        return 0;
    if (!mbTablesRead)
        readTables();
    const std::uint64_t at = FileAddress(address);
    int found = 0;
    if (flags & kARTFlagFileLine) {
        auto it = std::upper_bound(mLines.begin(), mLines.end(), at,
                                   [](std::uint64_t a, const LineRange& r) { return a < r.mStart; });
        // Line 0 marks code that belongs to no source line.
        if (it != mLines.begin() && at < (it - 1)->mEnd && (it - 1)->mLine != 0) {
            --it;
            pRepArray[kARTFileLine].assign(mFileNames[it->mFile].c_str());
            pIntValueArray[kARTFileLine] = static_cast<int>(it->mLine);
            found |= kARTFlagFileLine;
        }
    }
    if (flags & kARTFlagFunction) {
        auto it = std::upper_bound(mFunctions.begin(), mFunctions.end(), at,
                                   [](std::uint64_t a, const Function& f) { return a < f.mStart; });
        if (it != mFunctions.begin()) {
            // Of the symbols that start nearest below the address, the first that holds it.
            const std::uint64_t nearest = (it - 1)->mStart;
            auto first = it - 1;
            while (first != mFunctions.begin() && (first - 1)->mStart == nearest)
                --first;
            for (; first != it; ++first) {
                // A symbol without a size holds at most the 64 KiB a map symbol may.
                if (at - first->mStart >= (first->mSize ? first->mSize : 65536))
                    continue;
                char name[1024];
                DemangleItaniumName(mSymbolNames.c_str() + first->mName, name, sizeof name);
                pRepArray[kARTFunction].assign(name);
                pIntValueArray[kARTFunction] = static_cast<int>(at - first->mStart);
                found |= kARTFlagFunction;
                break;
            }
        }
    }
    if (found)
        return found;
    return ExternalToolLookup(this, flags, at, pRepArray, pIntValueArray);
}

void DWARF3File::readTables()
{
    mbTablesRead = true;
    IO::IStream* source = dataSource();
    if (!mElf.mValid || !source)
        return;
    Sections s;
    s.hasInfo = mElf.FindSection(source, ".debug_info", s.info);
    s.hasAbbrev = mElf.FindSection(source, ".debug_abbrev", s.abbrev);
    s.hasLine = mElf.FindSection(source, ".debug_line", s.line);
    s.hasStr = mElf.FindSection(source, ".debug_str", s.str);
    s.hasLineStr = mElf.FindSection(source, ".debug_line_str", s.lineStr);
    s.hasStrOffsets = mElf.FindSection(source, ".debug_str_offsets", s.strOffsets);
    if (s.hasLine)
        readLines(s);
    readFunctions();
}

void DWARF3File::readFunctions()
{
    IO::IStream* source = dataSource();
    ElfSectionHeader symtab;
    if (!source || !mElf.FindSection(source, ".symtab", symtab) || symtab.mType != kSectionTypeSymbolTable)
        return;
    ElfSectionHeader strtab;
    YarroSTL::string8 symbols(YarroSTL::allocator<char>(mpAllocator, kAllocationName));
    if (!mElf.ReadSectionHeader(source, symtab.mLink, strtab) || !readSection(symtab, symbols)
        || !readSection(strtab, mSymbolNames)) {
        mSymbolNames.clear();
        return;
    }
    mSymbolNames.push_back('\0');
    const std::size_t entrySize = mElf.mClass == 1 ? 16 : 24;
    Cursor c(symbols.data(), symbols.size(), mElf.mBigEndian);
    while (c.left() >= entrySize) {
        std::uint32_t name;
        std::uint8_t info;
        std::uint16_t section;
        std::uint64_t value, size;
        if (mElf.mClass == 1) {
            name = static_cast<std::uint32_t>(c.fixed(4));
            value = c.fixed(4);
            size = c.fixed(4);
            info = c.u8();
            c.u8();
            section = static_cast<std::uint16_t>(c.fixed(2));
        } else {
            name = static_cast<std::uint32_t>(c.fixed(4));
            info = c.u8();
            c.u8();
            section = static_cast<std::uint16_t>(c.fixed(2));
            value = c.fixed(8);
            size = c.fixed(8);
        }
        if ((info & 0xF) == 2 && section != 0 && name < mSymbolNames.size() - 1)
            mFunctions.push_back(Function{value, size, name});
    }
    std::stable_sort(mFunctions.begin(), mFunctions.end(),
                     [](const Function& a, const Function& b) { return a.mStart < b.mStart; });
}

namespace {

struct UnitStrings {
    const YarroSTL::string8* str = nullptr;
    const YarroSTL::string8* lineStr = nullptr;
};

const char* stringAt(const YarroSTL::string8* section, std::uint64_t offset)
{
    if (!section || offset >= section->size())
        return "";
    const char* s = section->data() + offset;
    return std::memchr(s, 0, section->size() - offset) ? s : "";
}

// Skips (or reads, for the forms a path can take) one attribute value.
struct FormValue {
    std::uint64_t number = 0;
    const char* text = nullptr;
    bool isIndex = false;
};

bool readForm(Cursor& c, std::uint64_t form, int offsetSize, int addressSize, int version, FormValue& v,
              const UnitStrings& strings, int depth = 0)
{
    v = FormValue();
    switch (form) {
    case 0x01: v.number = c.fixed(addressSize); break;
    case 0x03: c.skip(c.fixed(2)); break;
    case 0x04: c.skip(c.fixed(4)); break;
    case 0x05: v.number = c.fixed(2); break;
    case 0x06: v.number = c.fixed(4); break;
    case 0x07: v.number = c.fixed(8); break;
    case 0x08: v.text = c.cstr(); break;
    case 0x09: case 0x18: c.skip(c.uleb()); break;
    case 0x0a: c.skip(c.u8()); break;
    case 0x0b: case 0x0c: case 0x11: v.number = c.u8(); break;
    case 0x0d: v.number = static_cast<std::uint64_t>(c.sleb()); break;
    case 0x0e: v.text = stringAt(strings.str, c.fixed(offsetSize)); break;
    case 0x1f: v.text = stringAt(strings.lineStr, c.fixed(offsetSize)); break;
    case 0x0f: case 0x15: case 0x1b: case 0x22: case 0x23: case 0x1f01: v.number = c.uleb(); break;
    case 0x1a: case 0x1f02: v.number = c.uleb(); v.isIndex = true; break;
    case 0x10: v.number = c.fixed(version <= 2 ? addressSize : offsetSize); break;
    case 0x12: case 0x2a: v.number = c.fixed(2); break;
    case 0x13: case 0x1c: case 0x2c: v.number = c.fixed(4); break;
    case 0x14: case 0x20: case 0x24: v.number = c.fixed(8); break;
    case 0x16: return depth < 4 && readForm(c, c.uleb(), offsetSize, addressSize, version, v, strings, depth + 1);
    case 0x17: case 0x1d: case 0x1f20: case 0x1f21: v.number = c.fixed(offsetSize); break;
    case 0x19: case 0x21: break;
    case 0x1e: c.skip(16); break;
    case 0x25: case 0x29: v.number = c.u8(); v.isIndex = form == 0x25; break;
    case 0x26: v.number = c.fixed(2); v.isIndex = true; break;
    case 0x27: v.number = c.fixed(3); v.isIndex = true; break;
    case 0x28: v.number = c.fixed(4); v.isIndex = true; break;
    case 0x2b: v.number = c.fixed(3); break;
    default: return false;
    }
    return c.ok;
}

} // namespace

void DWARF3File::readLines(const Sections& s)
{
    YarroSTL::allocator<char> a(mpAllocator, kAllocationName);
    YarroSTL::string8 line(a), str(a), lineStr(a), strOffsets(a), abbrev(a);
    if (!readSection(s.line, line))
        return;
    if (s.hasStr)
        readSection(s.str, str);
    if (s.hasLineStr)
        readSection(s.lineStr, lineStr);
    if (s.hasStrOffsets)
        readSection(s.strOffsets, strOffsets);
    if (s.hasAbbrev)
        readSection(s.abbrev, abbrev);
    UnitStrings strings{&str, &lineStr};
    const bool big = mElf.mBigEndian;

    // Each unit's compilation folder, by the offset of its line program.
    YarroSTL::map<std::uint64_t, YarroSTL::string8> compDirs(
        std::less<std::uint64_t>(), YarroSTL::allocator<std::pair<const std::uint64_t, YarroSTL::string8>>(mpAllocator, kAllocationName));
    IO::IStream* source = dataSource();
    if (s.hasInfo && s.hasAbbrev && source) {
        const std::uint64_t infoStart = mElf.mContainerOffset + s.info.mOffset;
        std::uint64_t unit = 0;
        YarroSTL::string8 head(a);
        while (unit < s.info.mSize && infoStart + s.info.mSize <= mElf.mFileSize) {
            const std::uint64_t take = std::min<std::uint64_t>(kUnitHeadBytes, s.info.mSize - unit);
            head.resize(static_cast<std::size_t>(take));
            if (!source->SetPosition(static_cast<std::int64_t>(infoStart + unit)) || source->Read(&head[0], take) != take)
                break;
            Cursor c(head.data(), head.size(), big);
            std::uint64_t length;
            int offsetSize;
            if (!unitLength(c, length, offsetSize) || length == 0)
                break;
            const std::uint64_t next = unit + (offsetSize == 8 ? 12 : 4) + length;
            const int version = static_cast<int>(c.fixed(2));
            std::uint64_t abbrevOffset = 0;
            int addressSize = 8, unitType = 1;
            if (version >= 5) {
                unitType = c.u8();
                addressSize = c.u8();
                abbrevOffset = c.fixed(offsetSize);
                if (unitType == 4 || unitType == 5)
                    c.skip(8);
            } else {
                abbrevOffset = c.fixed(offsetSize);
                addressSize = c.u8();
            }
            const std::uint64_t code = c.uleb();
            if (c.ok && code && (unitType == 1 || unitType == 3 || unitType == 4) && abbrevOffset < abbrev.size()) {
                Cursor ab(abbrev.data() + abbrevOffset, abbrev.size() - abbrevOffset, big);
                // Find the entry's abbreviation.
                bool foundCode = false;
                while (ab.ok && ab.left()) {
                    const std::uint64_t entry = ab.uleb();
                    if (!entry)
                        break;
                    ab.uleb();
                    ab.u8();
                    if (entry == code) {
                        foundCode = true;
                        break;
                    }
                    for (;;) {
                        const std::uint64_t attr = ab.uleb(), form = ab.uleb();
                        if (form == 0x21)
                            ab.sleb();
                        if ((!attr && !form) || !ab.ok)
                            break;
                    }
                }
                std::uint64_t stmtList = ~std::uint64_t(0), strOffsetsBase = 8;
                FormValue dir;
                bool haveDir = false;
                while (foundCode && ab.ok && c.ok) {
                    const std::uint64_t attr = ab.uleb(), form = ab.uleb();
                    if (form == 0x21)
                        ab.sleb();
                    if (!attr && !form)
                        break;
                    FormValue v;
                    if (!readForm(c, form, offsetSize, addressSize, version, v, strings))
                        break;
                    if (attr == 0x10)
                        stmtList = v.number;
                    else if (attr == 0x1b) {
                        dir = v;
                        haveDir = true;
                    } else if (attr == 0x72)
                        strOffsetsBase = v.number;
                }
                if (stmtList != ~std::uint64_t(0) && haveDir) {
                    const char* text = dir.text;
                    if (!text && dir.isIndex) {
                        const std::uint64_t at = strOffsetsBase + dir.number * static_cast<std::uint64_t>(offsetSize);
                        if (at < strOffsets.size() && strOffsets.size() - at >= static_cast<std::uint64_t>(offsetSize)) {
                            Cursor so(strOffsets.data() + at, offsetSize, big);
                            text = stringAt(&str, so.fixed(offsetSize));
                        }
                    }
                    if (text)
                        compDirs[stmtList] = YarroSTL::string8(text, a);
                }
            }
            if (next <= unit)
                break;
            unit = next;
        }
    }

    std::uint64_t unit = 0;
    while (unit < line.size()) {
        Cursor c(line.data() + unit, line.size() - unit, big);
        std::uint64_t length;
        int offsetSize;
        if (!unitLength(c, length, offsetSize) || length == 0 || length > c.left())
            break;
        const std::uint64_t next = unit + (offsetSize == 8 ? 12 : 4) + length;
        Cursor u(c.p, static_cast<std::size_t>(length), big);
        const int version = static_cast<int>(u.fixed(2));
        if (version < 2 || version > 5) {
            unit = next;
            continue;
        }
        int addressSize = mElf.mClass == 1 ? 4 : 8;
        if (version >= 5) {
            addressSize = u.u8();
            u.u8();
        }
        const std::uint64_t headerLength = u.fixed(offsetSize);
        const unsigned char* program = u.p + headerLength;
        if (!u.ok || headerLength > u.left())
            break;
        const unsigned minInst = u.u8();
        if (version >= 4)
            u.u8();
        const bool defaultIsStmt = u.u8() != 0;
        (void)defaultIsStmt;
        const int lineBase = static_cast<std::int8_t>(u.u8());
        const unsigned lineRange = u.u8();
        const unsigned opcodeBase = u.u8();
        unsigned char opcodeLengths[256] = {};
        for (unsigned i = 1; i < opcodeBase; ++i)
            opcodeLengths[i] = u.u8();
        if (!u.ok || lineRange == 0)
            break;

        const auto dirIt = compDirs.find(unit);
        const YarroSTL::string8 compDir = dirIt != compDirs.end() ? dirIt->second : YarroSTL::string8(a);
        YarroSTL::vector<YarroSTL::string8> dirs(YarroSTL::allocator<YarroSTL::string8>(mpAllocator, kAllocationName));
        const std::uint32_t firstFile = static_cast<std::uint32_t>(mFileNames.size());
        auto resolveDir = [&](std::uint64_t index) -> YarroSTL::string8 {
            if (version < 5) {
                if (index == 0 || index > dirs.size())
                    return compDir;
                return joinPath(compDir, dirs[index - 1]);
            }
            if (index >= dirs.size())
                return compDir;
            return joinPath(compDir, dirs[index]);
        };
        if (version < 5) {
            for (;;) {
                const char* d = u.cstr();
                if (!u.ok || !*d)
                    break;
                dirs.emplace_back(d, a);
            }
            for (;;) {
                const char* name = u.cstr();
                if (!u.ok || !*name)
                    break;
                const std::uint64_t dirIndex = u.uleb();
                u.uleb();
                u.uleb();
                mFileNames.push_back(joinPath(resolveDir(dirIndex), YarroSTL::string8(name, a)));
            }
        } else {
            auto readEntries = [&](bool files) {
                const unsigned formatCount = u.u8();
                std::uint64_t format[2 * 256];
                for (unsigned i = 0; i < formatCount && u.ok; ++i) {
                    format[2 * i] = u.uleb();
                    format[2 * i + 1] = u.uleb();
                }
                const std::uint64_t count = u.uleb();
                for (std::uint64_t n = 0; n < count && u.ok; ++n) {
                    const char* path = "";
                    std::uint64_t dirIndex = 0;
                    for (unsigned i = 0; i < formatCount && u.ok; ++i) {
                        FormValue v;
                        if (!readForm(u, format[2 * i + 1], offsetSize, addressSize, version, v, strings)) {
                            u.ok = false;
                            break;
                        }
                        if (format[2 * i] == 1 && v.text)
                            path = v.text;
                        else if (format[2 * i] == 2)
                            dirIndex = v.number;
                    }
                    if (files)
                        mFileNames.push_back(joinPath(resolveDir(dirIndex), YarroSTL::string8(path, a)));
                    else
                        dirs.emplace_back(path, a);
                }
            };
            readEntries(false);
            readEntries(true);
        }
        if (!u.ok) {
            mFileNames.resize(firstFile);
            unit = next;
            continue;
        }
        const std::uint32_t fileCount = static_cast<std::uint32_t>(mFileNames.size()) - firstFile;

        // The line-number program; each row closes the range its predecessor opened.
        Cursor p(program, static_cast<std::size_t>(line.data() + next - reinterpret_cast<const char*>(program)), big);
        std::uint64_t address = 0, file = 1, lineNo = 1;
        bool havePrevious = false;
        LineRange previous{};
        auto fileIndex = [&](std::uint64_t f) -> std::uint64_t {
            return version >= 5 ? f : f - 1; // earlier versions count files from 1
        };
        auto emit = [&](bool endSequence) {
            if (havePrevious && address > previous.mStart && previous.mFile != ~std::uint32_t(0)) {
                previous.mEnd = address;
                mLines.push_back(previous);
            }
            havePrevious = !endSequence;
            const std::uint64_t index = fileIndex(file);
            previous = LineRange{address, 0, index < fileCount ? firstFile + static_cast<std::uint32_t>(index) : ~std::uint32_t(0),
                                 static_cast<std::uint32_t>(lineNo)};
        };
        while (p.ok && p.left()) {
            const unsigned op = p.u8();
            if (op >= opcodeBase) {
                const unsigned adjusted = op - opcodeBase;
                address += static_cast<std::uint64_t>(adjusted / lineRange) * minInst;
                lineNo += static_cast<std::int64_t>(lineBase) + adjusted % lineRange;
                emit(false);
                continue;
            }
            switch (op) {
            case 0: {
                const std::uint64_t len = p.uleb();
                if (!p.ok || len == 0 || len > p.left()) {
                    p.ok = false;
                    break;
                }
                const unsigned char* after = p.p + len;
                const unsigned sub = p.u8();
                if (sub == 1) {
                    emit(true);
                    address = 0;
                    file = 1;
                    lineNo = 1;
                } else if (sub == 2) {
                    address = p.fixed(static_cast<int>(std::min<std::uint64_t>(len - 1, 8)));
                }
                p.p = after;
                break;
            }
            case 1: emit(false); break;
            case 2: address += p.uleb() * minInst; break;
            case 3: lineNo += static_cast<std::uint64_t>(p.sleb()); break;
            case 4: file = p.uleb(); break;
            case 5: p.uleb(); break;
            case 8: address += static_cast<std::uint64_t>((255 - opcodeBase) / lineRange) * minInst; break;
            case 9: address += p.fixed(2); break;
            case 6: case 7: case 10: case 11: break;
            case 12: p.uleb(); break;
            default:
                for (unsigned i = 0; i < opcodeLengths[op]; ++i)
                    p.uleb();
            }
        }
        unit = next;
    }
    std::stable_sort(mLines.begin(), mLines.end(),
                     [](const LineRange& x, const LineRange& y) { return x.mStart < y.mStart; });
}

} // namespace Callstack
} // namespace Yarro
