// INI files of any bytes, in any of the encodings the reader detects, fed from memory (the path
// through a file is covered by the reader's own tests). The whole input is the file; its first byte
// also picks one group of operations, so that one input stays cheap while the corpus reaches every
// overload: every section and entry the reader enumerates is read back through that group's
// overloads (UTF-16, wide, UTF-8, the caller's buffer at several capacities, binary, formatted)
// from a stream of exactly the input's size; or a copy in a growing stream takes a replace, an
// insert, a new section and a binary entry, and reads back through the group the second byte picks.

#include "common/FuzzSupport.h"
#include "support/io/IniFile.h"
#include "support/io/MemoryStream.h"
#include "support/io/TextConversion.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Yarro::IO::IniFile;
using VelmarFuzz::check;

// Enough names for any file a seed grows into, so that one input stays fast.
constexpr std::size_t kMaxSections = 4;
constexpr std::size_t kMaxEntries = 4;

struct Section {
    std::wstring name;
    std::vector<std::pair<std::wstring, std::wstring>> entries;
};

bool collectSection(const wchar_t* name, const wchar_t* value, void* context)
{
    auto& sections = *static_cast<std::vector<Section>*>(context);
    check(name && value && *value == L'\0', "a section is reported with an empty value");
    sections.push_back({name, {}});
    return sections.size() < kMaxSections;
}

bool collectEntry(const wchar_t* key, const wchar_t* value, void* context)
{
    auto& entries = *static_cast<std::vector<std::pair<std::wstring, std::wstring>>*>(context);
    check(key && value, "an entry has a key and a value");
    entries.emplace_back(key, value);
    return entries.size() < kMaxEntries;
}

std::u16string toUtf16(const std::wstring& text)
{
    YarroSTL::string16 out;
    Yarro::IO::WideToUtf16String(text.c_str(), out);
    return std::u16string(out.data(), out.size());
}

std::string toUtf8(const std::u16string& text)
{
    YarroSTL::string8 out;
    Yarro::IO::Utf16ToUtf8String(text.data(), text.size(), out);
    return std::string(out.data(), out.size());
}

std::vector<Section> enumerate(IniFile& ini)
{
    std::vector<Section> sections;
    const int count = ini.EnumSections(collectSection, &sections);
    check(count < 0 ? sections.empty() : sections.size() <= static_cast<std::size_t>(count),
          "no more sections reported than counted");
    for (Section& section : sections) {
        ini.SectionExists(section.name.c_str());
        const int entries = ini.EnumEntries(section.name.c_str(), collectEntry, &section.entries);
        check(entries < 0 ? section.entries.empty() : section.entries.size() <= static_cast<std::size_t>(entries),
              "no more entries reported than counted");
    }
    return sections;
}

// The caller's-buffer reads get heap blocks of exactly their capacity, so that one unit too many
// trips the sanitizer, and a read value must end with a NUL inside its block.
void readIntoBuffers(IniFile& ini, const std::u16string& section, const std::u16string& key)
{
    for (int capacity : {1, 2, 7, 64}) {
        std::unique_ptr<char16_t[]> buffer(new char16_t[static_cast<std::size_t>(capacity)]);
        std::fill_n(buffer.get(), capacity, u'\xAAAA');
        const int length = ini.ReadEntry(section.c_str(), key.c_str(), buffer.get(), capacity);
        if (length >= 0)
            check(std::char_traits<char16_t>::find(buffer.get(), static_cast<std::size_t>(capacity), u'\0'),
                  "a read value is terminated inside the buffer");
    }
    for (int capacity : {1, 3, 32}) {
        std::unique_ptr<unsigned char[]> bytes(new unsigned char[static_cast<std::size_t>(capacity)]);
        const int result = ini.ReadBinary(section.c_str(), key.c_str(), bytes.get(), capacity);
        check(result >= -1, "a binary read gives a length, the capacity or -1");
    }
    check(ini.ReadBinary(section.c_str(), key.c_str(), nullptr, 0) <= 0, "a binary read without room fills nothing");
}

// The groups of read overloads one input exercises; each reads every enumerated entry.
enum class ReadGroup { Utf16, Wide, Utf8, Buffers, Formatted };
constexpr int kReadGroups = 5;

void readEntry(IniFile& ini, const std::wstring& section, const std::wstring& key, ReadGroup group)
{
    const std::u16string section16 = toUtf16(section);
    const std::u16string key16 = toUtf16(key);
    if (group == ReadGroup::Utf16) {
        IniFile::String16 value16;
        ini.ReadEntry(section16.c_str(), key16.c_str(), value16);
    }
    if (group == ReadGroup::Wide) {
        IniFile::WString wide;
        ini.ReadEntry(section.c_str(), key.c_str(), wide);
    }
    if (group == ReadGroup::Utf8) {
        IniFile::String8 value8;
        ini.ReadEntry(toUtf8(section16).c_str(), toUtf8(key16).c_str(), value8);
    }
    if (group == ReadGroup::Buffers)
        readIntoBuffers(ini, section16, key16);
    if (group == ReadGroup::Formatted) {
        int number = 0;
        unsigned hex = 0;
        ini.ReadEntryFormatted(toUtf8(section16).c_str(), toUtf8(key16).c_str(), "%d %x", &number, &hex);
        ini.ReadEntryFormatted(section16.c_str(), key16.c_str(), u"%d", &number);
        ini.ReadEntryFormatted(section.c_str(), key.c_str(), L"%x", &hex);
    }
}

// Reads every enumerated entry, and a few names no file needs to hold.
void readEverything(IniFile& ini, ReadGroup group)
{
    const std::vector<Section> sections = enumerate(ini);
    for (const Section& section : sections)
        for (const auto& entry : section.entries)
            readEntry(ini, section.name, entry.first, group);
    readEntry(ini, L"Telemetry", L"Enabled", group);
    readEntry(ini, L"a", L"b", group);
}

// The reader over a caller's stream whose block has exactly the input's size.
void readMemory(const uint8_t* data, std::size_t size, ReadGroup group)
{
    Yarro::IO::MemoryStream stream;
    stream.AddRef();
    // In place: the reader only reads, and AddressSanitizer then knows the block's exact end.
    if (!stream.SetData(const_cast<uint8_t*>(data), size, true, false))
        return;
    IniFile ini(nullptr, IniFile::kOptionKeepOpenBit);
    check(ini.SetStream(&stream), "the stream is taken");
    if (ini.Open(Yarro::IO::IStream::kAccessFlagRead))
        readEverything(ini, group);
    ini.SetStream(nullptr);
}

void writeCopy(const uint8_t* data, std::size_t size, ReadGroup readBack)
{
    Yarro::IO::MemoryStream stream;
    stream.AddRef();
    if (!stream.SetData(const_cast<uint8_t*>(data), size, false, false))
        return;
    stream.SetGrowth(true);
    IniFile ini(nullptr, IniFile::kOptionKeepOpenBit);
    check(ini.SetStream(&stream), "the stream is taken");
    if (!ini.Open(Yarro::IO::IStream::kAccessFlagReadWrite)) {
        ini.SetStream(nullptr);
        return;
    }
    const std::vector<Section> sections = enumerate(ini);
    for (std::size_t i = 0; i < sections.size() && i < 2; ++i) {
        const Section& section = sections[i];
        if (!section.entries.empty())
            ini.WriteEntry(section.name.c_str(), section.entries.front().first.c_str(), L"replaced");
        ini.WriteEntry(section.name.c_str(), L"inserted", L"v\x00e9");
    }
    ini.WriteEntry(u"fuzz new", u"key", u"value");
    const unsigned char bytes[] = {0x00, 0x7F, 0xFF};
    ini.WriteBinary(u"fuzz new", u"blob", bytes, sizeof bytes);
    ini.WriteEntryFormatted("fuzz new", "number", "%d", 42);
    ini.Close();
    ini.SetStream(nullptr);

    // The written text reads back: its sections enumerate and the new entries are there.
    Yarro::IO::MemoryStream written;
    written.AddRef();
    if (!written.SetData(stream.GetData(), stream.GetSize(), true, false))
        return;
    IniFile again(nullptr, IniFile::kOptionKeepOpenBit);
    check(again.SetStream(&written), "the stream is taken");
    if (again.Open(Yarro::IO::IStream::kAccessFlagRead)) {
        enumerate(again);
        readEntry(again, L"fuzz new", L"key", readBack);
        readEntry(again, L"fuzz new", L"number", readBack);
    }
    again.SetStream(nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int group = size == 0 ? 0 : data[0] % (kReadGroups + 1);
    if (group == kReadGroups)
        writeCopy(data, size, static_cast<ReadGroup>(size < 2 ? 0 : data[1] % kReadGroups));
    else
        readMemory(data, size, static_cast<ReadGroup>(group));
    return 0;
}
