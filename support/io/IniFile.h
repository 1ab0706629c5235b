#pragma once
// INI text files: "[section]" header lines and "key = value" entry lines, in UTF-8, UTF-16 or
// UTF-32 of either byte order (detected whenever the file is opened). Sections and keys match
// without regard to ASCII case; the first header of a section and the first matching key win;
// lines starting with ";" are comments.
//
// The object works on one stream: its own file stream bound to a path, or a stream the caller
// supplies (no reference is taken on it). With the keep-open option the file stays open and its
// section index and entries valid between calls, so any number of reads scan the file once.
//
//   Yarro::IO::IniFile ini(path, Yarro::IO::IniFile::kOptionKeepOpenBit);
//   YarroSTL::string16 value;
//   if (ini.ReadEntry(u"Telemetry", u"Enabled", value) >= 0) ...

#include "support/allocator/ICoreAllocator.h"
#include "support/allocator/YarroSTL.h"
#include "support/io/FileStream.h"

#include <cstdarg>

namespace Yarro {
namespace IO {

class IniFile {
public:
    enum Option {
        kOptionKeepOpen = 1,         // the file stays open and indexed between calls
        kOptionOpenRetryTimeout = 2, // milliseconds of retries when the file is held elsewhere
    };
    static constexpr int kOptionKeepOpenBit = 1; // constructor option bits

    enum Encoding {
        kEncodingUTF8 = 8,
        kEncodingUTF16 = 16, // machine order
        kEncodingUTF32 = 32, // machine order
        kEncodingUTF16LE = 1200,
        kEncodingUTF16BE = 1201,
        kEncodingUTF32LE = 1202,
        kEncodingUTF32BE = 1203,
    };

    using String8 = YarroSTL::string8;
    using String16 = YarroSTL::string16;
    using WString = YarroSTL::basic_string<wchar_t>;

    // Called per section (with an empty value) or per entry; false stops the enumeration.
    using EnumCallback = bool (*)(const wchar_t* name, const wchar_t* value, void* context);

    explicit IniFile(const char16_t* path = nullptr, int options = 0, Allocator::ICoreAllocator* allocator = nullptr);
    virtual ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    virtual void SetAllocator(Allocator::ICoreAllocator* allocator);
    virtual int GetOption(int option) const;
    virtual void SetOption(int option, int value);

    virtual const char16_t* GetPath() const { return mPath; }
    virtual bool SetPath(const char* path8);
    virtual bool SetPath(const char16_t* path16);
    virtual bool SetPath(const wchar_t* pathW);

    virtual IStream* GetStream() const { return mpStream; }
    virtual bool SetStream(IStream* stream);

    // Write access implies read access.
    virtual bool Open(int accessFlags);
    // Closes the own file stream (a caller's stream stays open) and forgets the section index.
    virtual bool Close();

    // The value with at most capacity - 1 units and a terminator; returns its full length, or -1
    // (buffer untouched) when the file, section or key is missing.
    virtual int ReadEntry(const char16_t* section, const char16_t* key, char16_t* buffer, int capacity);
    // UTF-8: returns the value's length in bytes.
    virtual int ReadEntry(const char* section, const char* key, String8& value);
    virtual int ReadEntry(const char16_t* section, const char16_t* key, String16& value);
    virtual int ReadEntry(const wchar_t* section, const wchar_t* key, WString& value);

    // The value scanned with a scanf format: the number of fields converted, 0 when missing.
    virtual int ReadEntryFormatted(const char* section, const char* key, const char* format, ...);
    virtual int ReadEntryFormatted(const char16_t* section, const char16_t* key, const char16_t* format, ...);
    virtual int ReadEntryFormatted(const wchar_t* section, const wchar_t* key, const wchar_t* format, ...);

    // Adds or replaces the entry (creating the file or the section when needed). Refuses line
    // breaks and NUL in any part, "]" in the section and a key that would read as a header.
    virtual bool WriteEntry(const char* section, const char* key, const char* value);
    virtual bool WriteEntry(const char16_t* section, const char16_t* key, const char16_t* value);
    virtual bool WriteEntry(const wchar_t* section, const wchar_t* key, const wchar_t* value);

    virtual bool WriteEntryFormatted(const char* section, const char* key, const char* format, ...);
    virtual bool WriteEntryFormatted(const char16_t* section, const char16_t* key, const char16_t* format, ...);
    virtual bool WriteEntryFormatted(const wchar_t* section, const wchar_t* key, const wchar_t* format, ...);

    // Bytes stored as hexadecimal text. ReadBinary returns the text length when all bytes fit
    // the buffer, else fills it and returns the capacity; -1 when missing. An odd last digit is a
    // byte of its own.
    virtual int ReadBinary(const char16_t* section, const char16_t* key, void* buffer, int capacity);
    virtual int ReadBinary(const wchar_t* section, const wchar_t* key, void* buffer, int capacity);
    virtual bool WriteBinary(const char16_t* section, const char16_t* key, const void* data, int count);
    virtual bool WriteBinary(const wchar_t* section, const wchar_t* key, const void* data, int count);

    // Sections in the order of their lower-cased names, each in its first-seen case; returns
    // their number, -1 when the file cannot be indexed.
    virtual int EnumSections(EnumCallback callback, void* context);
    // Entries of the section in file order; 0 when it is missing, -1 when the file cannot be
    // indexed.
    virtual int EnumEntries(const wchar_t* section, EnumCallback callback, void* context);
    virtual bool SectionExists(const wchar_t* section);

    virtual int DetectEncoding();
    virtual bool BuildSectionIndex(int accessFlags);

    // One line, all of its line ends (and blank lines after it) consumed. False when nothing was
    // left to read.
    virtual bool ReadLine(String8& line);       // 8-bit units
    virtual bool ReadLineUnits16(String16& line); // 16-bit units
    virtual bool ReadLineUnits32(String16& line); // 32-bit units
    virtual bool ReadLine(String16& line);      // in the file's encoding; false for invalid UTF-8
    // Writes the text in the file's encoding.
    virtual bool WriteText(const char16_t* text, std::size_t length);

private:
    using SectionIndex = YarroSTL::map<String16, std::uint64_t>;
    using SectionNames = YarroSTL::map<String16, String16>;
    using EntryCache = YarroSTL::map<String16, String16>;
    struct Entry;
    static constexpr std::size_t kReadAheadBytes = 8192;

    String16 makeString() const;
    String16 lowerCase(const char16_t* text) const;
    void closeUnlessKeepOpen();
    bool streamWritable() const;
    unsigned unitSize() const;
    int readEntry(const char16_t* section, const char16_t* key, String16& value);
    bool writeEntry(const char16_t* section, const char16_t* key, const char16_t* value);
    bool writeEntryToStream(const char16_t* section, const char16_t* key, const String16& entryLine);
    bool endWithLineBreak();
    bool appendSection(const char16_t* section, const String16& entryLine);
    bool rewriteFrom(std::uint64_t start, std::uint64_t restStart, const String16& text);
    bool seekSection(const char16_t* section);
    void gatherEntry(const String16& section, const String16& line);
    bool readSectionEntries(bool (*visit)(const Entry& entry, void* context), void* context);
    template <class Unit>
    bool readUnits(String16* line16, String8* line8, bool swapped);
    bool readLine16(String16& line);
    bool readAheadUnit(std::size_t unitBytes);
    std::int64_t tell();
    bool seekTo(std::uint64_t offset);
    void dropReadAhead();
    void forgetEntries();
    int scanValue(const char16_t* section, const char16_t* key, const char16_t* format, va_list args);
    bool formatAndWrite(const char16_t* section, const char16_t* key, const char16_t* format, va_list args);

    char16_t mPath[StdC::kMaxPath] = {};
    FileStream mFileStream;
    IStream* mpStream = nullptr;
    int mnEncoding = kEncodingUTF8;
    bool mbOpenForWrite = false;
    bool mbKeepOpen = false;
    bool mbIndexValid = false;
    unsigned mnOpenRetryTimeout = 0;
    Allocator::ICoreAllocator* mpAllocator;
    SectionIndex mSectionIndex;
    SectionNames mSectionNames;
    // With keep-open: every entry the section index's scan saw, keyed by lower-cased section,
    // "]" and lower-cased key (no section name holds "]"); the first entry of a key wins.
    EntryCache mEntryCache;
    bool mbEntryCacheValid = false;
    // Lines are read from this block of the stream, so that a line costs no call on the stream.
    // While it is in use the stream stands at its end; any other use of the stream drops it.
    char mReadAhead[kReadAheadBytes];
    std::uint64_t mnReadAheadStart = 0; // stream offset of mReadAhead[0]
    std::size_t mnReadAheadPos = 0;
    std::size_t mnReadAheadUsed = 0;
    bool mbReadAhead = false;
};

} // namespace IO
} // namespace Yarro
