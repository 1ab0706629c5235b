#include "services/common/StdStringConversions.h"

#include <algorithm>
#include <cctype>

std::string stdStringToLower(std::string text)
{
    // tolower() takes an unsigned char value; a plain char above 0x7F would be negative here.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return text;
}

std::wstring stdStringToWide(std::string text)
{
    std::wstring wide;
    wide.reserve(text.size());
    for (char c : text)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return wide;
}
