#include "oslayer/VersionInfo.h"

#include "oslayer/TextSplit.h"
#include "oslayer/CaseFold.h"
#include "oslayer/ElfSection.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/Utf.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace oslayer {

namespace {

constexpr char kSectionMagic[] = "VelmarVersionInfo/1";
constexpr char kAdministratorMark[] = "@requestedExecutionLevel=requireAdministrator";
constexpr std::uint32_t kBlockMagic = 0x42495656; // "VVIB"
constexpr size_t kHeaderSize = 8;
constexpr size_t kFixedAt = kHeaderSize;
constexpr size_t kTranslationsAt = kFixedAt + sizeof(VS_FIXEDFILEINFO);

// What the section says.
struct VersionText {
    std::vector<std::pair<std::string, std::string>> strings;
    std::vector<std::string> marks;
    // (language, code page) pairs in the order the section lists them.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> translations;
};

// "040904b0" into its two halves.
bool parseTranslation(const std::string& text, std::pair<std::uint16_t, std::uint16_t>& out)
{
    char* end = nullptr;
    const unsigned long both = std::strtoul(text.c_str(), &end, 16);
    if (text.size() != 8 || !end || *end != '\0' || !std::isxdigit(static_cast<unsigned char>(text[0])))
        return false;
    out = {static_cast<std::uint16_t>(both >> 16), static_cast<std::uint16_t>(both & 0xFFFF)};
    return true;
}

bool parseSection(const std::string& section, VersionText& out)
{
    const std::vector<std::string> items = SplitText(section, '\0', false);
    if (items.empty() || items[0] != kSectionMagic)
        return false;
    for (size_t i = 1; i < items.size(); ++i) {
        const std::string& item = items[i];
        const auto eq = item.find('=');
        if (item.empty() || eq == std::string::npos || eq == 0)
            continue;
        const std::string key = item.substr(0, eq);
        const std::string value = item.substr(eq + 1);
        if (key[0] == '@') {
            out.marks.push_back(item);
        } else if (key == "Translation") {
            std::vector<std::pair<std::uint16_t, std::uint16_t>> translations;
            for (const std::string& one : SplitText(value, ',', false)) {
                std::pair<std::uint16_t, std::uint16_t> pair;
                if (!parseTranslation(one, pair)) {
                    translations.clear();
                    break;
                }
                translations.push_back(pair);
            }
            if (!translations.empty())
                out.translations = std::move(translations);
        } else {
            out.strings.emplace_back(key, value);
        }
    }
    return true;
}

bool readVersionText(const std::u16string& fileName, VersionText& text, DWORD& error)
{
    std::string section;
    error = ReadElfSection(MapWindowsPath(Utf16ToUtf8(fileName)), kVersionSectionName, section);
    if (error == ERROR_SUCCESS && !parseSection(section, text))
        error = ERROR_RESOURCE_TYPE_NOT_FOUND;
    if (text.translations.empty())
        text.translations.emplace_back(0x0409, 0x04B0);
    return error == ERROR_SUCCESS;
}

// "a.b.c.d" into the two 32-bit halves; zeros when it is not four numbers up to 65535.
void versionNumbers(const std::string& text, DWORD& ms, DWORD& ls)
{
    DWORD parts[4] = {};
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(text.c_str() + pos, &end, 10);
        const size_t used = static_cast<size_t>(end - (text.c_str() + pos));
        if (used == 0 || v > 0xFFFF || (i < 3 && *end != '.') || (i == 3 && *end != '\0')) {
            ms = ls = 0;
            return;
        }
        parts[i] = static_cast<DWORD>(v);
        pos += used + 1;
    }
    ms = (parts[0] << 16) | parts[1];
    ls = (parts[2] << 16) | parts[3];
}

template <typename T>
void put(std::string& block, const T& value)
{
    block.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void putText(std::string& block, const std::string& text)
{
    const std::u16string wide = Utf8ToUtf16(text) + u'\0';
    block.append(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(char16_t));
}

// The block handed to callers: header (magic, size), the fixed part, the translations (count and
// pairs), the strings (count, then per string the name and value lengths in characters with
// their NULs, followed by both texts).
std::string buildBlock(const VersionText& text)
{
    VS_FIXEDFILEINFO fixed {};
    fixed.dwSignature = VS_FFI_SIGNATURE;
    fixed.dwStrucVersion = 0x00010000;
    fixed.dwFileFlagsMask = 0x3F;
    fixed.dwFileOS = 0x00040004; // VOS_NT_WINDOWS32
    fixed.dwFileType = 1;        // VFT_APP
    for (const auto& entry : text.strings) {
        if (entry.first == "FileVersion")
            versionNumbers(entry.second, fixed.dwFileVersionMS, fixed.dwFileVersionLS);
        else if (entry.first == "ProductVersion")
            versionNumbers(entry.second, fixed.dwProductVersionMS, fixed.dwProductVersionLS);
    }
    std::string block;
    put(block, kBlockMagic);
    put(block, std::uint32_t {0});
    put(block, fixed);
    put(block, static_cast<std::uint32_t>(text.translations.size()));
    for (const auto& translation : text.translations) {
        put(block, translation.first);
        put(block, translation.second);
    }
    put(block, static_cast<std::uint32_t>(text.strings.size()));
    for (const auto& entry : text.strings) {
        put(block, static_cast<std::uint32_t>(Utf8ToUtf16(entry.first).size() + 1));
        put(block, static_cast<std::uint32_t>(Utf8ToUtf16(entry.second).size() + 1));
        putText(block, entry.first);
        putText(block, entry.second);
    }
    const auto size = static_cast<std::uint32_t>(block.size());
    std::memcpy(&block[4], &size, sizeof size);
    return block;
}

// A bounded reader over the block.
class BlockReader {
public:
    BlockReader(const unsigned char* block, size_t size) : m_block(block), m_size(size) {}

    bool u32(size_t at, std::uint32_t& out) const
    {
        if (at > m_size || m_size - at < sizeof out)
            return false;
        std::memcpy(&out, m_block + at, sizeof out);
        return true;
    }
    bool fits(size_t at, size_t length) const { return at <= m_size && length <= m_size - at; }
    const unsigned char* at(size_t offset) const { return m_block + offset; }

private:
    const unsigned char* m_block;
    size_t m_size;
};

bool findString(const BlockReader& reader, size_t at, const std::u16string& name, const void** buffer, unsigned* length)
{
    std::uint32_t count = 0;
    if (!reader.u32(at, count))
        return false;
    at += 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t nameChars = 0, valueChars = 0;
        if (!reader.u32(at, nameChars) || !reader.u32(at + 4, valueChars) || nameChars == 0 || valueChars == 0 ||
            !reader.fits(at + 8, (static_cast<size_t>(nameChars) + valueChars) * 2))
            return false;
        std::u16string entryName(nameChars - 1, u'\0');
        std::memcpy(entryName.data(), reader.at(at + 8), entryName.size() * 2);
        const size_t valueAt = at + 8 + static_cast<size_t>(nameChars) * 2;
        if (EqualsIgnoreCase(entryName, name)) {
            *buffer = reader.at(valueAt);
            if (length)
                *length = valueChars;
            return true;
        }
        at = valueAt + static_cast<size_t>(valueChars) * 2;
    }
    return false;
}

bool query(const void* block, const std::u16string& subBlock, const void** buffer, unsigned* length)
{
    const auto* bytes = static_cast<const unsigned char*>(block);
    std::uint32_t magic = 0, size = 0;
    std::memcpy(&magic, bytes, 4);
    std::memcpy(&size, bytes + 4, 4);
    if (magic != kBlockMagic || size < kTranslationsAt + 8)
        return false;
    const BlockReader reader(bytes, size);
    std::uint32_t translations = 0;
    if (!reader.u32(kTranslationsAt, translations) || !reader.fits(kTranslationsAt + 4, translations * 4ull))
        return false;
    const std::vector<std::u16string> parts = SplitText(subBlock, u'\\', false);
    if (parts.empty()) {
        *buffer = reader.at(kFixedAt);
        if (length)
            *length = sizeof(VS_FIXEDFILEINFO);
        return true;
    }
    if (parts.size() == 2 && EqualsIgnoreCase(parts[0], u"VarFileInfo") && EqualsIgnoreCase(parts[1], u"Translation")) {
        *buffer = reader.at(kTranslationsAt + 4);
        if (length)
            *length = translations * 4;
        return true;
    }
    if (parts.size() != 3 || !EqualsIgnoreCase(parts[0], u"StringFileInfo") || translations == 0)
        return false;
    for (std::uint32_t i = 0; i < translations; ++i) {
        std::uint16_t language = 0, codePage = 0;
        std::memcpy(&language, reader.at(kTranslationsAt + 4 + i * 4), 2);
        std::memcpy(&codePage, reader.at(kTranslationsAt + 6 + i * 4), 2);
        char key[9];
        std::snprintf(key, sizeof key, "%04x%04x", language, codePage);
        const std::u16string translation = Utf8ToUtf16(key);
        if (!EqualsIgnoreCase(parts[1], translation))
            continue;
        // A value of one translation ("llllcccc\Name") before one that all translations share.
        const size_t stringsAt = kTranslationsAt + 4 + translations * 4;
        return findString(reader, stringsAt, translation + u'\\' + parts[2], buffer, length) ||
               findString(reader, stringsAt, parts[2], buffer, length);
    }
    return false;
}

} // namespace

DWORD GetFileVersionInfoSizeW(const std::u16string& fileName, DWORD* handle)
{
    if (handle)
        *handle = 0;
    VersionText text;
    DWORD error = ERROR_SUCCESS;
    if (!readVersionText(fileName, text, error)) {
        SetLastError(error);
        return 0;
    }
    return static_cast<DWORD>(buildBlock(text).size());
}

bool GetFileVersionInfoW(const std::u16string& fileName, DWORD, DWORD length, void* data)
{
    VersionText text;
    DWORD error = ERROR_SUCCESS;
    if (!readVersionText(fileName, text, error)) {
        SetLastError(error);
        return false;
    }
    const std::string block = buildBlock(text);
    if (!data || length < block.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    std::memcpy(data, block.data(), block.size());
    return true;
}

bool VerQueryValueW(const void* block, const std::u16string& subBlock, const void** buffer, unsigned* length)
{
    if (!block || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!query(block, subBlock, buffer, length)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return false;
    }
    return true;
}

bool GetFixedFileVersion(const std::u16string& fileName, VS_FIXEDFILEINFO* info)
{
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(fileName, &handle);
    if (size == 0 || !info)
        return false;
    std::vector<unsigned char> block(size);
    const void* fixed = nullptr;
    unsigned length = 0;
    if (!GetFileVersionInfoW(fileName, handle, size, block.data())
        || !VerQueryValueW(block.data(), u"\\", &fixed, &length) || length < sizeof *info)
        return false;
    std::memcpy(info, fixed, sizeof *info);
    return true;
}

bool FileRequiresAdministrator(const std::u16string& fileName)
{
    VersionText text;
    DWORD error = ERROR_SUCCESS;
    if (!readVersionText(fileName, text, error))
        return false;
    for (const std::string& mark : text.marks)
        if (mark == kAdministratorMark)
            return true;
    return false;
}

} // namespace oslayer
