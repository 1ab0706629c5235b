#include "support/io/TextConversion.h"

#include "support/stdc/TextEncoding.h"

namespace Yarro {
namespace IO {

namespace {

YarroSTL::string32 widen(const wchar_t* text)
{
    YarroSTL::string32 units;
    for (; *text; ++text)
        units.push_back(static_cast<char32_t>(*text));
    return units;
}

// Measures, then converts into `out` with room for the terminator the converter writes.
template <class Out, class In, class Convert>
bool convert(Out& out, const In* text, std::size_t length, Convert converter)
{
    out.clear();
    const std::ptrdiff_t needed = converter(nullptr, text, 0, length);
    if (needed < 0)
        return false;
    out.resize(static_cast<std::size_t>(needed) + 1);
    if (converter(&out[0], text, out.size(), length) != needed) {
        out.clear();
        return false;
    }
    out.resize(static_cast<std::size_t>(needed));
    return true;
}

} // namespace

bool Utf8ToUtf16String(const char* text, YarroSTL::string16& out)
{
    out.clear();
    return text && convert(out, text, StdC::kLengthNull, [](char16_t* d, const char* s, std::size_t c, std::size_t n) {
               return StdC::Utf8ToUtf16(d, s, c, n);
           });
}

bool WideToUtf16String(const wchar_t* text, YarroSTL::string16& out)
{
    out.clear();
    if (!text)
        return false;
    const YarroSTL::string32 units = widen(text);
    return convert(out, units.c_str(), units.size(), [](char16_t* d, const char32_t* s, std::size_t c, std::size_t n) {
        return StdC::Utf32ToUtf16(d, s, c, n);
    });
}

bool Utf16ToUtf8String(const char16_t* text, std::size_t length, YarroSTL::string8& out)
{
    return convert(out, text, length, [](char* d, const char16_t* s, std::size_t c, std::size_t n) {
        return StdC::Utf16ToUtf8(d, s, c, n);
    });
}

bool Utf16ToWideString(const char16_t* text, std::size_t length, WideString& out)
{
    YarroSTL::string32 units;
    out.clear();
    if (!convert(units, text, length, [](char32_t* d, const char16_t* s, std::size_t c, std::size_t n) {
            return StdC::Utf16ToUtf32(d, s, c, n);
        }))
        return false;
    out.reserve(units.size());
    for (char32_t unit : units)
        out.push_back(static_cast<wchar_t>(unit));
    return true;
}

} // namespace IO
} // namespace Yarro
