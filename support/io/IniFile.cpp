#include "support/io/IniFile.h"

#include "support/io/File.h"
#include "support/io/GetAllocator.h"
#include "support/io/TextConversion.h"
#include "support/stdc/Print.h"
#include "support/stdc/Scan.h"
#include "support/stdc/String.h"
#include "support/stdc/TextEncoding.h"
#include "support/thread/ThreadTime.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Yarro {
namespace IO {

namespace {

constexpr const char* kBufferName = "YarroIO/YarroIniFile";
constexpr unsigned kFirstRetryWaitMs = 20;
constexpr unsigned kRetryWaitStepMs = 20;
constexpr std::size_t kDetectBytes = 128;

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }
bool isLineEnd(std::uint32_t unit) { return unit == 13 || unit == 10; }

std::uint16_t swap16(std::uint16_t v) { return static_cast<std::uint16_t>((v >> 8) | (v << 8)); }
std::uint32_t swap32(std::uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
char swapUnit(char v) { return v; }
std::uint16_t swapUnit(std::uint16_t v) { return swap16(v); }
std::uint32_t swapUnit(std::uint32_t v) { return swap32(v); }

template <class String>
void trimLeft(String& text)
{
    std::size_t at = 0;
    while (at < text.size() && isBlank(text[at]))
        ++at;
    text.erase(0, at);
}

template <class String>
void trimRight(String& text)
{
    std::size_t end = text.size();
    while (end > 0 && isBlank(text[end - 1]))
        --end;
    text.erase(end);
}

// One 32-bit unit as UTF-16: characters beyond U+FFFF as surrogate pairs, impossible values as
// U+FFFD.
void appendUnit32(IniFile::String16& out, std::uint32_t unit)
{
    if (unit <= 0xFFFF) {
        out.push_back(static_cast<char16_t>(unit));
    } else if (unit <= 0x10FFFF) {
        unit -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (unit >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (unit & 0x3FF)));
    } else {
        out.push_back(u'\xFFFD');
    }
}

// Text the file could not keep as one entry line: a line break (or NUL) would start a new line
// that reads as another entry or section, a "]" ends the header early, and a key that begins
// with "[" reads as a header.
bool writableText(const char16_t* section, const char16_t* key, const char16_t* value)
{
    auto hasBreak = [](const char16_t* text) {
        for (; *text; ++text)
            if (*text == u'\r' || *text == u'\n')
                return true;
        return false;
    };
    if (hasBreak(section) || hasBreak(key) || hasBreak(value) || StdC::Strchr(section, u']'))
        return false;
    const char16_t* first = key;
    while (isBlank(*first))
        ++first;
    return *first != u'[';
}

} // namespace

struct IniFile::Entry {
    String16 key;   // case kept, trailing blanks removed
    String16 value; // blanks removed on both sides
};

IniFile::IniFile(const char16_t* path, int options, Allocator::ICoreAllocator* allocator)
    : mbKeepOpen((options & kOptionKeepOpenBit) != 0),
      mpAllocator(allocator ? allocator : GetAllocator()),
      mSectionIndex(std::less<String16>(), YarroSTL::allocator<SectionIndex::value_type>(mpAllocator, kBufferName)),
      mSectionNames(std::less<String16>(), YarroSTL::allocator<SectionNames::value_type>(mpAllocator, kBufferName)),
      mEntryCache(std::less<String16>(), YarroSTL::allocator<EntryCache::value_type>(mpAllocator, kBufferName))
{
    if (path)
        SetPath(path);
}

IniFile::~IniFile() { Close(); }

IniFile::String16 IniFile::makeString() const
{
    return String16(YarroSTL::allocator<char16_t>(mpAllocator, kBufferName));
}

IniFile::String16 IniFile::lowerCase(const char16_t* text) const
{
    String16 lower = makeString();
    for (; *text; ++text)
        lower.push_back(StdC::ToLower(*text));
    return lower;
}

void IniFile::SetAllocator(Allocator::ICoreAllocator* allocator)
{
    mpAllocator = allocator ? allocator : GetAllocator();
    SectionIndex index(mSectionIndex.begin(), mSectionIndex.end(), std::less<String16>(),
                       YarroSTL::allocator<SectionIndex::value_type>(mpAllocator, kBufferName));
    SectionNames names(mSectionNames.begin(), mSectionNames.end(), std::less<String16>(),
                       YarroSTL::allocator<SectionNames::value_type>(mpAllocator, kBufferName));
    // A map cannot change its allocator in place; the new ones are built, the old ones destroyed.
    mSectionIndex.~SectionIndex();
    new (&mSectionIndex) SectionIndex(std::move(index));
    mSectionNames.~SectionNames();
    new (&mSectionNames) SectionNames(std::move(names));
    // The cached entries are dropped rather than moved; the next read falls back to the file.
    mEntryCache.~EntryCache();
    new (&mEntryCache) EntryCache(std::less<String16>(),
                                  YarroSTL::allocator<EntryCache::value_type>(mpAllocator, kBufferName));
    mbEntryCacheValid = false;
}

int IniFile::GetOption(int option) const { return option == kOptionKeepOpen ? mbKeepOpen : 0; }

void IniFile::SetOption(int option, int value)
{
    if (option == kOptionKeepOpen) {
        const bool keepOpen = value != 0;
        const bool closeNow = mbKeepOpen && !keepOpen;
        mbKeepOpen = keepOpen;
        if (closeNow)
            Close();
    } else if (option == kOptionOpenRetryTimeout) {
        mnOpenRetryTimeout = static_cast<unsigned>(value);
    }
}

bool IniFile::SetPath(const char16_t* path16)
{
    if (!path16 || !*path16)
        return false;
    dropReadAhead();
    if (!mbIndexValid) {
        // A file still open from an earlier path must not serve the new one.
        if (mpStream == &mFileStream)
            mFileStream.Close();
        mpStream = nullptr;
    }
    if (mpStream)
        return false;
    if (!mFileStream.SetPath(path16))
        return false;
    StdC::Strlcpy(mPath, path16, StdC::kMaxPath);
    mpStream = &mFileStream;
    return true;
}

bool IniFile::SetPath(const char* path8)
{
    String16 path = makeString();
    return path8 && Utf8ToUtf16String(path8, path) && SetPath(path.c_str());
}

bool IniFile::SetPath(const wchar_t* pathW)
{
    String16 path = makeString();
    return pathW && WideToUtf16String(pathW, path) && SetPath(path.c_str());
}

bool IniFile::SetStream(IStream* stream)
{
    dropReadAhead();
    if (stream && !mbIndexValid) {
        Close();
        mpStream = nullptr;
    }
    if (mpStream)
        return false;
    mpStream = stream;
    mPath[0] = 0;
    return true;
}

bool IniFile::streamWritable() const
{
    return mpStream && (mpStream->GetAccessFlags() & IStream::kAccessFlagWrite);
}

unsigned IniFile::unitSize() const
{
    switch (mnEncoding) {
    case kEncodingUTF16:
    case kEncodingUTF16LE:
    case kEncodingUTF16BE: return 2;
    case kEncodingUTF32:
    case kEncodingUTF32LE:
    case kEncodingUTF32BE: return 4;
    default: return 1;
    }
}

bool IniFile::Open(int accessFlags)
{
    if (accessFlags & IStream::kAccessFlagWrite)
        accessFlags |= IStream::kAccessFlagRead;
    accessFlags &= IStream::kAccessFlagReadWrite;
    // 1.
    if (!mpStream || accessFlags == 0)
        return false;
    dropReadAhead();
    // 2.
    if ((mpStream->GetAccessFlags() & accessFlags) == accessFlags) {
        mbOpenForWrite = streamWritable();
        mnEncoding = DetectEncoding();
        return true;
    }
    // 4. A caller's stream is used as it was given.
    if (mpStream != &mFileStream)
        return false;
    // 3. The own file, retried while another program holds it.
    const bool writing = accessFlags & IStream::kAccessFlagWrite;
    unsigned wait = kFirstRetryWaitMs;
    unsigned total = 0;
    for (;;) {
        if (mFileStream.Open(accessFlags, writing ? FileStream::kCDOpenAlways : FileStream::kCDOpenExisting,
                             writing ? FileStream::kShareNone : FileStream::kShareRead, FileStream::kUsageHintNone)) {
            mbOpenForWrite = streamWritable();
            mnEncoding = DetectEncoding();
            return true;
        }
        if (!mPath[0] || !File::Exists(mPath) || mnOpenRetryTimeout == 0)
            return false;
        wait += kRetryWaitStepMs;
        Thread::ThreadSleep(wait);
        total += wait;
        if (total >= mnOpenRetryTimeout)
            return false;
    }
}

bool IniFile::Close()
{
    dropReadAhead();
    forgetEntries();
    if (mpStream == &mFileStream && mFileStream.GetAccessFlags() != 0)
        mFileStream.Close();
    mbOpenForWrite = false;
    mSectionIndex.clear();
    mbIndexValid = false;
    return true;
}

void IniFile::closeUnlessKeepOpen()
{
    if (!mbKeepOpen)
        Close();
}

int IniFile::DetectEncoding()
{
    if (!mpStream)
        return kEncodingUTF8;
    dropReadAhead();
    unsigned char bytes[kDetectBytes];
    const std::int64_t position = mpStream->GetPosition(IStream::kPositionTypeBegin);
    const std::uint64_t read = mpStream->Read(bytes, sizeof bytes);
    if (position >= 0)
        mpStream->SetPosition(position, IStream::kPositionTypeBegin);
    if (read == IStream::kSizeTypeError || read < 2)
        return kEncodingUTF8;
    const std::size_t n = static_cast<std::size_t>(read);
    // 1. Byte-order marks. FF FE 00 00 is UTF-32LE's mark (no UTF-16 text starts with U+FEFF and
    // a NUL), so it is told apart before UTF-16LE's.
    if (n >= 4 && bytes[0] == 0xFF && bytes[1] == 0xFE && bytes[2] == 0 && bytes[3] == 0)
        return kEncodingUTF32LE;
    if (bytes[0] == 0xFE && bytes[1] == 0xFF)
        return kEncodingUTF16BE;
    if (bytes[0] == 0xFF && bytes[1] == 0xFE)
        return kEncodingUTF16LE;
    if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        return kEncodingUTF8;
    // 2. Counts.
    std::size_t zerosEven = 0, zerosOdd = 0, ascii = 0, leads = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (bytes[i] == 0)
            ++((i % 2) ? zerosOdd : zerosEven);
        else if (bytes[i] <= 0x7F)
            ++ascii;
        if (bytes[i] >= 0xC2 && bytes[i] <= 0xEF)
            ++leads;
    }
    const std::size_t zeros = zerosEven + zerosOdd;
    // 3.
    if (ascii == n)
        return kEncodingUTF8;
    // 4.
    if (zeros > n / 4) {
        if (zerosEven > n / 8 && zerosOdd > n / 8)
            return bytes[0] == 0 ? kEncodingUTF32BE : kEncodingUTF32LE;
        return zerosEven > zerosOdd ? kEncodingUTF16BE : kEncodingUTF16LE;
    }
    // 5.
    return (zeros > 20 && leads < n / 4) ? kEncodingUTF16LE : kEncodingUTF8;
}

std::int64_t IniFile::tell()
{
    if (mbReadAhead)
        return static_cast<std::int64_t>(mnReadAheadStart + mnReadAheadPos);
    return mpStream ? mpStream->GetPosition(IStream::kPositionTypeBegin) : -1;
}

bool IniFile::seekTo(std::uint64_t offset)
{
    if (mbReadAhead && offset >= mnReadAheadStart && offset <= mnReadAheadStart + mnReadAheadUsed) {
        mnReadAheadPos = static_cast<std::size_t>(offset - mnReadAheadStart);
        return true;
    }
    mbReadAhead = false;
    return mpStream && mpStream->SetPosition(static_cast<std::int64_t>(offset), IStream::kPositionTypeBegin);
}

// Puts the stream where the line reader stands, for a use of the stream that does not go
// through the block read ahead (and for a caller who uses the stream between two calls).
void IniFile::dropReadAhead()
{
    if (!mbReadAhead)
        return;
    mbReadAhead = false;
    if (mpStream && mnReadAheadPos != mnReadAheadUsed)
        mpStream->SetPosition(static_cast<std::int64_t>(mnReadAheadStart + mnReadAheadPos),
                              IStream::kPositionTypeBegin);
}

// Makes at least one unit of `unitBytes` available in the read-ahead block; false at the end of
// the stream (a stray partial unit there is never delivered) or when it cannot be read.
bool IniFile::readAheadUnit(std::size_t unitBytes)
{
    if (!mpStream)
        return false;
    if (!mbReadAhead) {
        const std::int64_t at = mpStream->GetPosition(IStream::kPositionTypeBegin);
        if (at < 0)
            return false;
        mnReadAheadStart = static_cast<std::uint64_t>(at);
        mnReadAheadPos = mnReadAheadUsed = 0;
        mbReadAhead = true;
    }
    while (mnReadAheadUsed - mnReadAheadPos < unitBytes) {
        // Keep the unread rest (part of one unit at most) at the front and fill up behind it.
        const std::size_t rest = mnReadAheadUsed - mnReadAheadPos;
        std::memmove(mReadAhead, mReadAhead + mnReadAheadPos, rest);
        mnReadAheadStart += mnReadAheadPos;
        mnReadAheadPos = 0;
        mnReadAheadUsed = rest;
        const std::uint64_t read = mpStream->Read(mReadAhead + rest, kReadAheadBytes - rest);
        if (read == IStream::kSizeTypeError || read == 0)
            return false;
        mnReadAheadUsed += static_cast<std::size_t>(read);
    }
    return true;
}

template <class Unit>
bool IniFile::readUnits(String16* line16, String8* line8, bool swapped)
{
    if (line16)
        line16->clear();
    if (line8)
        line8->clear();
    if (!mpStream)
        return false;
    auto valueOf = [swapped](Unit unit) { return static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Unit>>(swapped ? swapUnit(unit) : unit)); };
    auto nextUnit = [this]() {
        Unit unit;
        std::memcpy(&unit, mReadAhead + mnReadAheadPos, sizeof unit);
        return unit;
    };
    bool delivered = false;
    while (readAheadUnit(sizeof(Unit))) {
        const std::uint32_t value = valueOf(nextUnit());
        delivered = true;
        if (isLineEnd(value))
            break;
        mnReadAheadPos += sizeof(Unit);
        if (line8)
            line8->push_back(static_cast<char>(value));
        else if (sizeof(Unit) == 4)
            appendUnit32(*line16, value);
        else
            line16->push_back(static_cast<char16_t>(value));
    }
    // Consume the whole run of line ends, blank lines included.
    while (readAheadUnit(sizeof(Unit)) && isLineEnd(valueOf(nextUnit())))
        mnReadAheadPos += sizeof(Unit);
    return delivered;
}

bool IniFile::ReadLine(String8& line)
{
    const bool read = readUnits<char>(nullptr, &line, false);
    dropReadAhead();
    return read;
}

bool IniFile::ReadLineUnits16(String16& line)
{
    const bool read = readUnits<std::uint16_t>(&line, nullptr, mnEncoding == kEncodingUTF16BE);
    dropReadAhead();
    return read;
}

bool IniFile::ReadLineUnits32(String16& line)
{
    const bool read = readUnits<std::uint32_t>(&line, nullptr, mnEncoding == kEncodingUTF32BE);
    dropReadAhead();
    return read;
}

bool IniFile::ReadLine(String16& line)
{
    const bool read = readLine16(line);
    dropReadAhead();
    return read;
}

bool IniFile::readLine16(String16& line)
{
    switch (mnEncoding) {
    case kEncodingUTF16:
    case kEncodingUTF16LE:
    case kEncodingUTF16BE: return readUnits<std::uint16_t>(&line, nullptr, mnEncoding == kEncodingUTF16BE);
    case kEncodingUTF32:
    case kEncodingUTF32LE:
    case kEncodingUTF32BE: return readUnits<std::uint32_t>(&line, nullptr, mnEncoding == kEncodingUTF32BE);
    default: break;
    }
    String8 bytes(YarroSTL::allocator<char>(mpAllocator, kBufferName));
    line.clear();
    if (!readUnits<char>(nullptr, &bytes, false))
        return false;
    // Conversion stops at a NUL byte; a line that is not UTF-8 ends the reading.
    return Utf8ToUtf16String(bytes.c_str(), line);
}

void IniFile::forgetEntries()
{
    mEntryCache.clear();
    mbEntryCacheValid = false;
}

bool IniFile::BuildSectionIndex(int accessFlags)
{
    // 1.
    mSectionIndex.clear();
    mbIndexValid = false;
    forgetEntries();
    if (!mpStream)
        return false;
    if (accessFlags & IStream::kAccessFlagWrite)
        accessFlags |= IStream::kAccessFlagRead;
    if ((mpStream->GetAccessFlags() & accessFlags) != accessFlags && !Open(accessFlags))
        return false;
    // 2.
    dropReadAhead();
    if (!seekTo(0))
        return false;
    // With keep-open the same scan gathers the entries, as a search of each section would see
    // them: from the section's first header up to the next line that starts with "[". Not for a
    // write, which drops them at once.
    const bool gather = mbKeepOpen && !(accessFlags & IStream::kAccessFlagWrite);
    String16 line = makeString();
    String16 section = makeString();
    bool inFirstHeader = false;
    for (;;) {
        const std::int64_t offset = tell();
        if (offset < 0 || !readLine16(line))
            break;
        if (offset == 0 && !line.empty() && (line[0] == u'\xFEFF' || line[0] == u'\xFFFE'))
            line.erase(0, 1);
        trimLeft(line);
        if (line.empty())
            continue;
        if (line[0] != u'[') {
            if (gather && inFirstHeader && line[0] != u';')
                gatherEntry(section, line);
            continue;
        }
        inFirstHeader = false;
        const std::size_t close = line.find(u']');
        if (close == String16::npos || close < 2)
            continue;
        const String16 name = line.substr(1, close - 1);
        const String16 key = lowerCase(name.c_str());
        // The first header of a section, and the first-seen case of its name, win.
        inFirstHeader = mSectionIndex.emplace(key, static_cast<std::uint64_t>(offset)).second;
        mSectionNames.emplace(key, name);
        section = key;
    }
    dropReadAhead();
    // Reads answered from the gathered entries leave the stream where a fresh open leaves it.
    if (gather)
        mpStream->SetPosition(0, IStream::kPositionTypeBegin);
    // 3.
    mbIndexValid = true;
    mbEntryCacheValid = gather;
    return true;
}

bool IniFile::seekSection(const char16_t* section)
{
    const auto found = mSectionIndex.find(lowerCase(section));
    return found != mSectionIndex.end() && seekTo(found->second);
}

// One entry line (blanks on the left already gone) of the section `section` (lower-cased) into
// the entry cache, unless an earlier line gave its key.
void IniFile::gatherEntry(const String16& section, const String16& line)
{
    const std::size_t equals = line.find(u'=');
    if (equals == String16::npos)
        return;
    String16 key = section;
    key.push_back(u']');
    for (std::size_t i = 0; i < equals; ++i)
        key.push_back(StdC::ToLower(line[i]));
    trimRight(key);
    String16 value(line, equals + 1, String16::npos, line.get_allocator());
    trimLeft(value);
    trimRight(value);
    mEntryCache.emplace(std::move(key), std::move(value));
}

// From the section's header line on: calls `visit` per entry line until it returns false or
// the next line that starts with "[".
bool IniFile::readSectionEntries(bool (*visit)(const Entry& entry, void* context), void* context)
{
    String16 line = makeString();
    if (!readLine16(line)) {
        dropReadAhead();
        return false;
    }
    Entry entry {makeString(), makeString()};
    while (readLine16(line)) {
        trimLeft(line);
        if (line.empty() || line[0] == u';')
            continue;
        if (line[0] == u'[')
            break;
        const std::size_t equals = line.find(u'=');
        if (equals == String16::npos)
            continue;
        entry.key.assign(line, 0, equals);
        trimRight(entry.key);
        entry.value.assign(line, equals + 1, String16::npos);
        trimLeft(entry.value);
        trimRight(entry.value);
        if (!visit(entry, context))
            break;
    }
    dropReadAhead();
    return true;
}

int IniFile::readEntry(const char16_t* section, const char16_t* key, String16& value)
{
    // 1.
    if (!mpStream || !section || !*section || !key || !*key)
        return -1;
    // 2.
    if (!mbIndexValid && !BuildSectionIndex(IStream::kAccessFlagRead)) {
        closeUnlessKeepOpen();
        return -1;
    }
    if (mbEntryCacheValid) {
        int length = -1;
        if (!StdC::Strchr(section, u']')) {
            String16 cacheKey = lowerCase(section);
            cacheKey.push_back(u']');
            cacheKey.append(lowerCase(key));
            const auto found = mEntryCache.find(cacheKey);
            if (found != mEntryCache.end()) {
                value.assign(found->second.data(), found->second.size());
                length = static_cast<int>(found->second.size());
            }
        }
        closeUnlessKeepOpen();
        return length;
    }
    // 3.-5.
    struct Search {
        String16 key;
        String16* value;
        int length;
    } search {lowerCase(key), &value, -1};
    if (seekSection(section)) {
        readSectionEntries(
            [](const Entry& entry, void* context) {
                auto* s = static_cast<Search*>(context);
                if (entry.key.size() != s->key.size())
                    return true;
                for (std::size_t i = 0; i < entry.key.size(); ++i)
                    if (StdC::ToLower(entry.key[i]) != s->key[i])
                        return true;
                s->value->assign(entry.value.data(), entry.value.size());
                s->length = static_cast<int>(entry.value.size());
                return false;
            },
            &search);
    }
    closeUnlessKeepOpen();
    return search.length;
}

int IniFile::ReadEntry(const char16_t* section, const char16_t* key, String16& value)
{
    String16 found = makeString();
    const int length = readEntry(section, key, found);
    if (length >= 0)
        value.assign(found.data(), found.size());
    return length;
}

int IniFile::ReadEntry(const char16_t* section, const char16_t* key, char16_t* buffer, int capacity)
{
    String16 found = makeString();
    const int length = readEntry(section, key, found);
    if (length >= 0 && buffer && capacity > 0)
        StdC::Strlcpy(buffer, found.c_str(), static_cast<std::size_t>(capacity));
    return length;
}

int IniFile::ReadEntry(const char* section, const char* key, String8& value)
{
    String16 section16 = makeString(), key16 = makeString(), found = makeString();
    if (!section || !key || !Utf8ToUtf16String(section, section16) || !Utf8ToUtf16String(key, key16) ||
        readEntry(section16.c_str(), key16.c_str(), found) < 0)
        return -1;
    String8 converted(YarroSTL::allocator<char>(mpAllocator, kBufferName));
    if (!Utf16ToUtf8String(found.data(), found.size(), converted))
        return -1;
    value.assign(converted.data(), converted.size());
    return static_cast<int>(converted.size());
}

int IniFile::ReadEntry(const wchar_t* section, const wchar_t* key, WString& value)
{
    String16 section16 = makeString(), key16 = makeString(), found = makeString();
    if (!section || !key || !WideToUtf16String(section, section16) || !WideToUtf16String(key, key16) ||
        readEntry(section16.c_str(), key16.c_str(), found) < 0)
        return -1;
    WString converted;
    if (!Utf16ToWideString(found.data(), found.size(), converted))
        return -1;
    value.assign(converted.data(), converted.size());
    return static_cast<int>(converted.size());
}

int IniFile::scanValue(const char16_t* section, const char16_t* key, const char16_t* format, va_list args)
{
    String16 value = makeString();
    if (!format || readEntry(section, key, value) < 0)
        return 0;
    const int fields = StdC::Vsscanf(value.c_str(), format, args);
    return fields < 0 ? 0 : fields;
}

int IniFile::ReadEntryFormatted(const char* section, const char* key, const char* format, ...)
{
    String8 value(YarroSTL::allocator<char>(mpAllocator, kBufferName));
    if (!format || ReadEntry(section, key, value) < 0)
        return 0;
    va_list args;
    va_start(args, format);
    const int fields = StdC::Vsscanf(value.c_str(), format, args);
    va_end(args);
    return fields < 0 ? 0 : fields;
}

int IniFile::ReadEntryFormatted(const char16_t* section, const char16_t* key, const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const int fields = scanValue(section, key, format, args);
    va_end(args);
    return fields;
}

int IniFile::ReadEntryFormatted(const wchar_t* section, const wchar_t* key, const wchar_t* format, ...)
{
    String16 section16 = makeString(), key16 = makeString(), format16 = makeString();
    if (!section || !key || !format || !WideToUtf16String(section, section16) || !WideToUtf16String(key, key16) ||
        !WideToUtf16String(format, format16))
        return 0;
    va_list args;
    va_start(args, format);
    const int fields = scanValue(section16.c_str(), key16.c_str(), format16.c_str(), args);
    va_end(args);
    return fields;
}

bool IniFile::WriteText(const char16_t* text, std::size_t length)
{
    if (!mpStream || !text)
        return false;
    dropReadAhead();
    forgetEntries();
    switch (mnEncoding) {
    case kEncodingUTF8: {
        String8 bytes(YarroSTL::allocator<char>(mpAllocator, kBufferName));
        return Utf16ToUtf8String(text, length, bytes) && mpStream->Write(bytes.data(), bytes.size());
    }
    case kEncodingUTF16:
    case kEncodingUTF16LE: return mpStream->Write(text, length * sizeof(char16_t));
    case kEncodingUTF16BE: {
        YarroSTL::vector<std::uint16_t> units(YarroSTL::allocator<std::uint16_t>(mpAllocator, kBufferName));
        units.reserve(length);
        for (std::size_t i = 0; i < length; ++i)
            units.push_back(swap16(text[i]));
        return mpStream->Write(units.data(), units.size() * sizeof(std::uint16_t));
    }
    case kEncodingUTF32:
    case kEncodingUTF32LE:
    case kEncodingUTF32BE: {
        YarroSTL::string32 units(YarroSTL::allocator<char32_t>(mpAllocator, kBufferName));
        const std::ptrdiff_t needed = StdC::Utf16ToUtf32(nullptr, text, 0, length);
        if (needed < 0)
            return false;
        units.resize(static_cast<std::size_t>(needed) + 1);
        StdC::Utf16ToUtf32(&units[0], text, units.size(), length);
        units.resize(static_cast<std::size_t>(needed));
        if (mnEncoding == kEncodingUTF32BE)
            for (char32_t& unit : units)
                unit = swap32(unit);
        return mpStream->Write(units.data(), units.size() * sizeof(char32_t));
    }
    default: return false;
    }
}

// Makes sure new text starts on a line of its own: writes CR LF at the end of a file whose last
// unit is no line end. Leaves the position at the end.
bool IniFile::endWithLineBreak()
{
    dropReadAhead();
    const std::uint64_t size = mpStream->GetSize();
    const unsigned unit = unitSize();
    if (size == IStream::kSizeTypeError)
        return false;
    if (size >= unit) {
        std::uint32_t last = 0;
        unsigned char bytes[4] = {};
        if (!mpStream->SetPosition(-static_cast<std::int64_t>(unit), IStream::kPositionTypeEnd) ||
            mpStream->Read(bytes, unit) != unit)
            return false;
        if (unit == 1)
            last = bytes[0];
        else if (unit == 2)
            last = mnEncoding == kEncodingUTF16BE ? (bytes[0] << 8 | bytes[1]) : (bytes[1] << 8 | bytes[0]);
        else
            last = mnEncoding == kEncodingUTF32BE
                       ? (std::uint32_t(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3])
                       : (std::uint32_t(bytes[3]) << 24 | bytes[2] << 16 | bytes[1] << 8 | bytes[0]);
        if (!mpStream->SetPosition(0, IStream::kPositionTypeEnd))
            return false;
        return isLineEnd(last) || WriteText(u"\r\n", 2);
    }
    return mpStream->SetPosition(0, IStream::kPositionTypeEnd);
}

bool IniFile::appendSection(const char16_t* section, const String16& entryLine)
{
    String16 header = makeString();
    header.append(u"[").append(section).append(u"]\r\n");
    bool ok = endWithLineBreak();
    const std::int64_t headerOffset = ok ? mpStream->GetPosition(IStream::kPositionTypeBegin) : -1;
    ok = ok && headerOffset >= 0 && WriteText(header.data(), header.size()) &&
         WriteText(entryLine.data(), entryLine.size());
    if (ok) {
        const String16 key = lowerCase(section);
        mSectionIndex.emplace(key, static_cast<std::uint64_t>(headerOffset));
        mSectionNames.emplace(key, String16(section, header.get_allocator()));
    } else {
        mbIndexValid = false;
    }
    return ok;
}

// Writes `text` at `start` followed by the file's bytes from `restStart` on, and ends the file
// there. Nothing is written unless the rest was read whole, and the file is cut only when every
// byte reached it, so a failure never loses the rest of the file.
bool IniFile::rewriteFrom(std::uint64_t start, std::uint64_t restStart, const String16& text)
{
    dropReadAhead();
    const std::uint64_t size = mpStream->GetSize();
    if (size == IStream::kSizeTypeError || restStart > size)
        return false;
    YarroSTL::vector<char> rest(static_cast<std::size_t>(size - restStart),
                                YarroSTL::allocator<char>(mpAllocator, kBufferName));
    if (!mpStream->SetPosition(static_cast<std::int64_t>(restStart), IStream::kPositionTypeBegin) ||
        (!rest.empty() && mpStream->Read(rest.data(), rest.size()) != rest.size()))
        return false;
    const bool indexValid = mbIndexValid;
    mbIndexValid = false; // later sections move
    if (!mpStream->SetPosition(static_cast<std::int64_t>(start), IStream::kPositionTypeBegin) ||
        !WriteText(text.data(), text.size()))
        return false;
    const std::int64_t textEnd = mpStream->GetPosition(IStream::kPositionTypeBegin);
    if (textEnd < 0 || (!rest.empty() && !mpStream->Write(rest.data(), rest.size())))
        return false;
    const std::int64_t end = mpStream->GetPosition(IStream::kPositionTypeBegin);
    if (end < 0 || !mpStream->SetSize(static_cast<std::uint64_t>(end)))
        return false;
    // What was replaced holds no section header (an entry line and line ends, or nothing) and the
    // text has none (no line break, no key that starts with "["): the sections from `restStart`
    // on moved by the change in length, and the index needs no new scan.
    for (auto& section : mSectionIndex)
        if (section.second >= restStart)
            section.second = section.second - restStart + static_cast<std::uint64_t>(textEnd);
    mbIndexValid = indexValid;
    return true;
}

bool IniFile::writeEntryToStream(const char16_t* section, const char16_t* key, const String16& entryLine)
{
    // 5. Section missing: a new one at the end.
    const auto found = mSectionIndex.find(lowerCase(section));
    if (found == mSectionIndex.end())
        return appendSection(section, entryLine);
    // Section present: before the next section, over the matching entry, or at the end.
    const std::uint64_t size = mpStream->GetSize();
    String16 line = makeString();
    if (size == IStream::kSizeTypeError || found->second >= size || !seekTo(found->second) ||
        !readLine16(line))
        return false;
    const String16 lowerKey = lowerCase(key);
    for (;;) {
        const std::int64_t lineStart = tell();
        if (lineStart < 0)
            return false;
        if (!readLine16(line)) {
            // The section is the last one: the entry goes at the end of the file.
            const bool ok = endWithLineBreak() && WriteText(entryLine.data(), entryLine.size());
            if (!ok)
                mbIndexValid = false;
            return ok;
        }
        trimLeft(line);
        if (line.empty() || line[0] == u';')
            continue;
        if (line[0] == u'[')
            return rewriteFrom(static_cast<std::uint64_t>(lineStart), static_cast<std::uint64_t>(lineStart), entryLine);
        const std::size_t equals = line.find(u'=');
        if (equals == String16::npos)
            continue;
        String16 name = lowerCase(line.substr(0, equals).c_str());
        trimRight(name);
        if (name != lowerKey)
            continue;
        // A replaced entry is followed by exactly one empty line.
        const std::int64_t restStart = tell();
        String16 replacement = entryLine;
        replacement.append(u"\r\n");
        return restStart >= 0 && rewriteFrom(static_cast<std::uint64_t>(lineStart),
                                             static_cast<std::uint64_t>(restStart), replacement);
    }
}

bool IniFile::writeEntry(const char16_t* section, const char16_t* key, const char16_t* value)
{
    // 1.
    if (!mpStream || !section || !*section || !key || !*key)
        return false;
    dropReadAhead();
    forgetEntries();
    if (!value)
        value = u"";
    if (!writableText(section, key, value))
        return false;
    String16 entryLine = makeString();
    entryLine.append(key).append(u" = ").append(value).append(u"\r\n");
    // 2. A missing file is created holding the section and the entry.
    if (!streamWritable()) {
        if (mpStream != &mFileStream)
            return false;
        if (!File::Exists(mPath)) {
            mbIndexValid = false;
            if (!Open(IStream::kAccessFlagReadWrite))
                return false;
            String16 header = makeString();
            header.append(u"[").append(section).append(u"]\r\n");
            const bool ok = WriteText(header.data(), header.size()) && WriteText(entryLine.data(), entryLine.size());
            closeUnlessKeepOpen();
            return ok;
        }
    }
    // 3.
    if (!mbIndexValid && !BuildSectionIndex(IStream::kAccessFlagReadWrite))
        return false;
    // 4. Re-open for writing a file that is open for reading only.
    if (!streamWritable()) {
        if (mpStream->GetState() == IStream::kStateSuccess)
            mpStream->Close();
        if (mpStream->GetState() != IStream::kStateSuccess && !Open(IStream::kAccessFlagReadWrite)) {
            closeUnlessKeepOpen();
            return false;
        }
    }
    // 5.
    const bool ok = writeEntryToStream(section, key, entryLine);
    closeUnlessKeepOpen();
    return ok;
}

bool IniFile::WriteEntry(const char16_t* section, const char16_t* key, const char16_t* value)
{
    return writeEntry(section, key, value);
}

bool IniFile::WriteEntry(const char* section, const char* key, const char* value)
{
    String16 section16 = makeString(), key16 = makeString(), value16 = makeString();
    return section && key && Utf8ToUtf16String(section, section16) && Utf8ToUtf16String(key, key16) &&
           Utf8ToUtf16String(value ? value : "", value16) &&
           writeEntry(section16.c_str(), key16.c_str(), value16.c_str());
}

bool IniFile::WriteEntry(const wchar_t* section, const wchar_t* key, const wchar_t* value)
{
    String16 section16 = makeString(), key16 = makeString(), value16 = makeString();
    return section && key && WideToUtf16String(section, section16) && WideToUtf16String(key, key16) &&
           WideToUtf16String(value ? value : L"", value16) &&
           writeEntry(section16.c_str(), key16.c_str(), value16.c_str());
}

bool IniFile::formatAndWrite(const char16_t* section, const char16_t* key, const char16_t* format, va_list args)
{
    if (!format)
        return false;
    va_list measure;
    va_copy(measure, args);
    const int length = StdC::Vsnprintf(static_cast<char16_t*>(nullptr), 0, format, measure);
    va_end(measure);
    if (length < 0)
        return false;
    String16 value = makeString();
    value.resize(static_cast<std::size_t>(length) + 1);
    StdC::Vsnprintf(&value[0], value.size(), format, args);
    value.resize(static_cast<std::size_t>(length));
    return writeEntry(section, key, value.c_str());
}

bool IniFile::WriteEntryFormatted(const char* section, const char* key, const char* format, ...)
{
    if (!format)
        return false;
    va_list args, measure;
    va_start(args, format);
    va_copy(measure, args);
    const int length = StdC::Vsnprintf(static_cast<char*>(nullptr), 0, format, measure);
    va_end(measure);
    String8 value(YarroSTL::allocator<char>(mpAllocator, kBufferName));
    if (length >= 0) {
        value.resize(static_cast<std::size_t>(length) + 1);
        StdC::Vsnprintf(&value[0], value.size(), format, args);
        value.resize(static_cast<std::size_t>(length));
    }
    va_end(args);
    return length >= 0 && WriteEntry(section, key, value.c_str());
}

bool IniFile::WriteEntryFormatted(const char16_t* section, const char16_t* key, const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool ok = formatAndWrite(section, key, format, args);
    va_end(args);
    return ok;
}

bool IniFile::WriteEntryFormatted(const wchar_t* section, const wchar_t* key, const wchar_t* format, ...)
{
    String16 section16 = makeString(), key16 = makeString(), format16 = makeString();
    if (!section || !key || !format || !WideToUtf16String(section, section16) || !WideToUtf16String(key, key16) ||
        !WideToUtf16String(format, format16))
        return false;
    va_list args;
    va_start(args, format);
    const bool ok = formatAndWrite(section16.c_str(), key16.c_str(), format16.c_str(), args);
    va_end(args);
    return ok;
}

int IniFile::ReadBinary(const char16_t* section, const char16_t* key, void* buffer, int capacity)
{
    String16 text = makeString();
    const int length = readEntry(section, key, text);
    if (length < 0)
        return -1;
    auto digit = [](char16_t c) -> unsigned {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (c >= u'A' && c <= u'F')
            return c - u'A' + 10;
        if (c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        return 0;
    };
    // An odd last digit is a byte of its own, so the bytes need (length + 1) / 2 of room.
    const std::size_t bytes = (text.size() + 1) / 2;
    YarroSTL::vector<unsigned char> decoded(bytes, 0, YarroSTL::allocator<unsigned char>(mpAllocator, kBufferName));
    for (std::size_t i = 0; i < bytes; ++i) {
        const std::size_t at = 2 * i;
        decoded[i] = static_cast<unsigned char>(at + 1 < text.size() ? (digit(text[at]) << 4) | digit(text[at + 1])
                                                                     : digit(text[at]));
    }
    if (!buffer || capacity <= 0)
        return 0;
    const std::size_t room = static_cast<std::size_t>(capacity);
    std::copy(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(std::min(room, bytes)),
              static_cast<unsigned char*>(buffer));
    return room >= bytes ? length : capacity;
}

int IniFile::ReadBinary(const wchar_t* section, const wchar_t* key, void* buffer, int capacity)
{
    String16 section16 = makeString(), key16 = makeString();
    if (!section || !key || !WideToUtf16String(section, section16) || !WideToUtf16String(key, key16))
        return -1;
    return ReadBinary(section16.c_str(), key16.c_str(), buffer, capacity);
}

bool IniFile::WriteBinary(const char16_t* section, const char16_t* key, const void* data, int count)
{
    if (count < 0 || (!data && count > 0))
        return false;
    static const char16_t kHex[] = u"0123456789ABCDEF";
    String16 text = makeString();
    text.reserve(2 * static_cast<std::size_t>(count));
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (int i = 0; i < count; ++i) {
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0xF]);
    }
    return writeEntry(section, key, text.c_str());
}

bool IniFile::WriteBinary(const wchar_t* section, const wchar_t* key, const void* data, int count)
{
    String16 section16 = makeString(), key16 = makeString();
    return section && key && WideToUtf16String(section, section16) && WideToUtf16String(key, key16) &&
           WriteBinary(section16.c_str(), key16.c_str(), data, count);
}

int IniFile::EnumSections(EnumCallback callback, void* context)
{
    if (!mbIndexValid && !BuildSectionIndex(IStream::kAccessFlagRead)) {
        closeUnlessKeepOpen();
        return -1;
    }
    const int count = static_cast<int>(mSectionIndex.size());
    WString name;
    for (const auto& section : mSectionIndex) {
        const auto named = mSectionNames.find(section.first);
        const String16& text = named != mSectionNames.end() ? named->second : section.first;
        if (!callback || !Utf16ToWideString(text.data(), text.size(), name) || !callback(name.c_str(), L"", context))
            break;
    }
    closeUnlessKeepOpen();
    return count;
}

int IniFile::EnumEntries(const wchar_t* section, EnumCallback callback, void* context)
{
    String16 section16 = makeString();
    if (!section || !WideToUtf16String(section, section16))
        return 0;
    if (!mbIndexValid && !BuildSectionIndex(IStream::kAccessFlagRead)) {
        closeUnlessKeepOpen();
        return -1;
    }
    YarroSTL::vector<std::pair<WString, WString>> pairs(
        YarroSTL::allocator<std::pair<WString, WString>>(mpAllocator, kBufferName));
    if (seekSection(section16.c_str())) {
        readSectionEntries(
            [](const Entry& entry, void* list) {
                auto& collected = *static_cast<decltype(pairs)*>(list);
                WString key, value;
                if (!entry.key.empty() && Utf16ToWideString(entry.key.data(), entry.key.size(), key) &&
                    Utf16ToWideString(entry.value.data(), entry.value.size(), value))
                    collected.emplace_back(std::move(key), std::move(value));
                return true;
            },
            &pairs);
    }
    for (const auto& pair : pairs)
        if (!callback || !callback(pair.first.c_str(), pair.second.c_str(), context))
            break;
    closeUnlessKeepOpen();
    return static_cast<int>(pairs.size());
}

bool IniFile::SectionExists(const wchar_t* section)
{
    String16 section16 = makeString();
    if (!section || !WideToUtf16String(section, section16))
        return false;
    if (!mbIndexValid && !BuildSectionIndex(IStream::kAccessFlagRead)) {
        closeUnlessKeepOpen();
        return false;
    }
    const bool exists = mSectionIndex.count(lowerCase(section16.c_str())) != 0;
    closeUnlessKeepOpen();
    return exists;
}

} // namespace IO
} // namespace Yarro
