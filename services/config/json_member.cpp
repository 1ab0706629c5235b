#include "services/config/json_member.h"

namespace libjson {

std::string json_member::getString(const char* text, bool raw) const
{
    return decodeSpan(text, key, raw);
}

std::string json_member::toString(const char* text, bool raw) const
{
    std::string out;
    appendTo(out, text, raw);
    return out;
}

void json_member::appendTo(std::string& out, const char* text, bool raw) const
{
    out += decodeSpan(text, key, raw);
    out += ':';
    value.appendTo(out, text, raw);
}

} // namespace libjson
