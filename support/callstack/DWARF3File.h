#pragma once
// The reader of ELF images (also inside a signed "SCE" container): it reads the ELF and section
// headers itself, answers file and line from the .debug_line programs and the function from the
// .symtab symbol that holds the address, and hands the address to the external tool only when
// the sections know nothing about it.

#include "support/callstack/AddressRep.h"
#include "support/io/FileStream.h"
#include "support/io/MemoryStream.h"

#include <cstdint>

namespace Yarro {
namespace Callstack {

struct ElfSectionHeader {
    std::uint32_t mName = 0;
    std::uint32_t mType = 0;
    std::uint64_t mFlags = 0;
    std::uint64_t mAddress = 0;
    std::uint64_t mOffset = 0;
    std::uint64_t mSize = 0;
    std::uint32_t mLink = 0;
    std::uint32_t mInfo = 0;
    std::uint64_t mAlign = 0;
    std::uint64_t mEntrySize = 0;
};

class ElfReader {
public:
    bool ReadHeader(IO::IStream* stream);
    std::uint32_t GetSectionCount() const;
    bool ReadSectionHeader(IO::IStream* stream, std::uint32_t index, ElfSectionHeader& header) const;
    bool FindSection(IO::IStream* stream, const char* name, ElfSectionHeader& header) const;
    int Endian() const { return mBigEndian ? 0 : 1; }

    bool mValid = false;
    std::uint8_t mClass = 0;
    bool mBigEndian = false;
    std::uint64_t mContainerOffset = 0;
    std::uint64_t mFileSize = 0;
    std::uint16_t mType = 0;
    std::uint16_t mMachine = 0;
    std::uint32_t mVersion = 0;
    std::uint64_t mEntry = 0;
    std::uint64_t mProgramHeaderOffset = 0;
    std::uint64_t mSectionHeaderOffset = 0;
    std::uint32_t mFlags = 0;
    std::uint16_t mHeaderSize = 0;
    std::uint16_t mProgramHeaderEntrySize = 0;
    std::uint16_t mProgramHeaderCount = 0;
    std::uint16_t mSectionHeaderEntrySize = 0;
    std::uint16_t mSectionHeaderCount = 0;
    std::uint16_t mStringTableIndex = 0;
};

class DWARF3File : public ISymbolFileLookup {
public:
    static constexpr int kInterfaceId = 102459151;
    static constexpr const char* kAllocationName = "YarroCallstack/YarroCallstack/DWARF3File";
    static constexpr std::uint16_t kTypeRelativeImage = 0xFE10;

    explicit DWARF3File(Allocator::ICoreAllocator* allocator = nullptr);
    ~DWARF3File() override;
    DWARF3File(const DWARF3File&) = delete;
    DWARF3File& operator=(const DWARF3File&) = delete;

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

    const ElfReader& GetElfReader() const { return mElf; }
    std::uint64_t GetContainerOffset() const { return mElf.mContainerOffset; }
    std::uint64_t GetCodeSize() const { return mnCodeSize; }
    bool IsRelative() const { return mbRelative; }
    std::uint64_t GetArangesSize() const { return mArangesSize; }
    // The address inside the file that a run-time address stands for.
    std::uint64_t FileAddress(std::uint64_t address) const;
    // False only for an address known to lie outside this module's code.
    bool MayHoldAddress(std::uint64_t address) const;

private:
    struct LineRange {
        std::uint64_t mStart;
        std::uint64_t mEnd;
        std::uint32_t mFile; // index into mFileNames
        std::uint32_t mLine;
    };
    struct Function {
        std::uint64_t mStart;
        std::uint64_t mSize;
        std::uint32_t mName; // offset into mSymbolNames
    };
    struct Sections;

    IO::IStream* dataSource();
    bool readSection(const ElfSectionHeader& header, YarroSTL::string8& out);
    void readTables();
    void readLines(const Sections& s);
    void readFunctions();

    Allocator::ICoreAllocator* mpAllocator;
    bool mbLoaded = false;
    bool mbTablesRead = false; // the line and symbol tables below, read on the first look-up
    bool mbLoadIntoMemory = false;
    bool mbOffline = false;
    YarroSTL::string16 mPath;
    IO::FileStream mFileStream;
    IO::MemoryStream mMemoryStream;
    bool mbMemorySource = false;
    ElfReader mElf;
    bool mbRelative = false;
    bool mbDynamic = false;
    std::uint64_t mnBaseAddress = kBaseAddressUnspecified;
    std::uint64_t mnCodeSize = 0;
    std::uint64_t mnTextAddress = 0;
    std::uint64_t mnLowestLoadAddress = 0;
    std::uint64_t mArangesStart = 0, mArangesEnd = 0, mArangesSize = 0;
    std::uint64_t mInfoStart = 0, mAbbrevStart = 0, mAbbrevEnd = 0, mLineStart = 0, mStrStart = 0;
    IO::MemoryStream* mpArangesStream = nullptr;
    YarroSTL::vector<LineRange> mLines;
    YarroSTL::vector<YarroSTL::string8> mFileNames;
    YarroSTL::vector<Function> mFunctions;
    YarroSTL::string8 mSymbolNames;
};

} // namespace Callstack
} // namespace Yarro
