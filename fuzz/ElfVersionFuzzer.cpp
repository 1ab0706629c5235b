// Program files of any bytes: the ELF section reader on a few names, and the version resource
// the way callers read it (size, block in a buffer of exactly that size, then the fixed part,
// the translations and every string the section names, plus some it does not).

#include "common/FuzzSupport.h"
#include "oslayer/ElfSection.h"
#include "oslayer/Utf.h"
#include "oslayer/VersionInfo.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace oslayer;
using VelmarFuzz::check;

constexpr std::size_t kMaxQueries = 32;

// The keys the section names, as its own reader splits it, and some every caller asks for.
std::vector<std::u16string> keysOf(const std::string& section)
{
    std::vector<std::u16string> keys = {u"FileVersion", u"ProductVersion", u"OriginalFilename", u"", u"Missing"};
    std::size_t at = 0;
    while (at < section.size() && keys.size() < kMaxQueries) {
        std::size_t end = section.find('\0', at);
        if (end == std::string::npos)
            end = section.size();
        const std::string item = section.substr(at, end - at);
        keys.push_back(Utf8ToUtf16(item.substr(0, item.find('='))));
        at = end + 1;
    }
    return keys;
}

// Where the block says a value is must lie inside the block.
void checkInside(const unsigned char* block, DWORD size, const void* value, std::size_t bytes)
{
    const auto* at = static_cast<const unsigned char*>(value);
    check(at >= block && at <= block + size && bytes <= static_cast<std::size_t>(block + size - at),
          "a queried value lies inside the block");
}

void queryBlock(const unsigned char* block, DWORD size, const std::vector<std::u16string>& keys)
{
    const void* value = nullptr;
    unsigned length = 0;
    if (VerQueryValueW(block, u"\\", &value, &length)) {
        checkInside(block, size, value, length);
        check(length == sizeof(VS_FIXEDFILEINFO), "the fixed part has its size");
        VS_FIXEDFILEINFO fixed;
        std::memcpy(&fixed, value, sizeof fixed);
        check(fixed.dwSignature == VS_FFI_SIGNATURE, "the fixed part is signed");
    }
    std::u16string language;
    if (VerQueryValueW(block, u"\\VarFileInfo\\Translation", &value, &length)) {
        checkInside(block, size, value, length);
        if (length >= 4) {
            std::uint16_t pair[2];
            std::memcpy(pair, value, sizeof pair);
            char text[9];
            std::snprintf(text, sizeof text, "%04x%04x", pair[0], pair[1]);
            language = Utf8ToUtf16(text);
        }
    }
    for (const std::u16string& key : keys) {
        for (const std::u16string& table : {language, std::u16string(u"040904b0")}) {
            if (!VerQueryValueW(block, u"\\StringFileInfo\\" + table + u"\\" + key, &value, &length))
                continue;
            check(length > 0, "a string has at least its NUL");
            checkInside(block, size, value, std::size_t(length) * 2);
            char16_t last;
            std::memcpy(&last, static_cast<const unsigned char*>(value) + (length - 1) * 2, sizeof last);
            check(last == u'\0', "a string ends with its NUL");
        }
    }
    VerQueryValueW(block, u"\\StringFileInfo", &value, &length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = VelmarFuzz::writeScratchFile("program", data, size);
    std::string section;
    const DWORD read = ReadElfSection(path, kVersionSectionName, section);
    check(read == ERROR_SUCCESS || section.empty(), "a failed read gives no bytes");
    check(section.size() <= size, "a section is no larger than its file");
    for (const char* name : {"", ".text", ".shstrtab", ".rodata", ".velmar_versio"}) {
        std::string other;
        ReadElfSection(path, name, other);
        check(other.size() <= size, "a section is no larger than its file");
    }

    const std::u16string file = Utf8ToUtf16(path);
    FileRequiresAdministrator(file);
    const DWORD blockSize = GetFileVersionInfoSizeW(file, nullptr);
    if (blockSize == 0)
        return 0;
    // Exactly the size the caller was told, so that any read past it trips the sanitizer.
    std::unique_ptr<unsigned char[]> block(new unsigned char[blockSize]);
    check(!GetFileVersionInfoW(file, 0, blockSize - 1, block.get()), "a short buffer is refused");
    check(GetFileVersionInfoW(file, 0, blockSize, block.get()), "the block fits the size it was given");
    queryBlock(block.get(), blockSize, keysOf(section));
    return 0;
}
