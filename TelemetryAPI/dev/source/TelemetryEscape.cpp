#include "TelemetryAPI/dev/source/TelemetryEscape.h"

#include <cstdio>

namespace VelmarTelemetry {

void XmlEscapeInPlace(YarroSTL::string8& text)
{
    struct Entity {
        char character;
        const char* rest; // inserted after the character, which is turned into "&"
    };
    static constexpr Entity kEntities[] = {
        {'&', "amp;"}, {'>', "gt;"}, {'<', "lt;"}, {'"', "quot;"}, {'\'', "apos;"},
    };
    for (const Entity& entity : kEntities) {
        const YarroSTL::string8::size_type restLength = std::char_traits<char>::length(entity.rest);
        for (auto at = text.find(entity.character); at != YarroSTL::string8::npos;
             at = text.find(entity.character, at + 1 + restLength)) {
            text[at] = '&';
            text.insert(at + 1, entity.rest);
        }
    }
}

YarroSTL::string8 JsonEscape(const YarroSTL::string8& text)
{
    YarroSTL::string8 out;
    out.reserve(text.size() + text.size() / 8 + 2);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (byte < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                out += escaped;
            } else {
                out.push_back(c);
            }
        }
    }
    return out;
}

} // namespace VelmarTelemetry
