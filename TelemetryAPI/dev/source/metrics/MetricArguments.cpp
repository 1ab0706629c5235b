#include "TelemetryAPI/dev/source/metrics/MetricArguments.h"

#include <cstddef>

namespace VelmarTelemetry {

namespace {
template <std::size_t N>
const char* nameOf(const char* const (&names)[N], int value)
{
    return value >= 0 && static_cast<std::size_t>(value) < N ? names[value] : "";
}
} // namespace

const char* MetricText(const char* text)
{
    return text ? text : "";
}

YarroSTL::string8 FileNameOf(const char* path)
{
    YarroSTL::string8 name(MetricText(path));
    for (char& c : name) {
        if (c == '/')
            c = '\\';
    }
    const std::size_t last = name.rfind('\\');
    if (last == YarroSTL::string8::npos)
        return name;
    if (last + 1 == name.size())
        return "\\";
    return name.substr(last + 1);
}

YarroSTL::string8 WithoutQueryValues(const char* url)
{
    const YarroSTL::string8 text(MetricText(url));
    const std::size_t query = text.find('?');
    if (query == YarroSTL::string8::npos)
        return text;
    const std::size_t fragment = text.find('#', query);
    const std::size_t end = fragment == YarroSTL::string8::npos ? text.size() : fragment;
    YarroSTL::string8 result = text.substr(0, query + 1);
    bool inValue = false;
    for (std::size_t i = query + 1; i < end; ++i) {
        const char c = text[i];
        if (c == '&') {
            inValue = false;
        } else if (inValue) {
            continue;
        } else if (c == '=') {
            inValue = true;
        }
        result += c;
    }
    result.append(text, end, YarroSTL::string8::npos);
    return result;
}

const char* LaunchSourceName(int source)
{
    static const char* const names[] = {"unknown", "desktop", "client",  "mpinvite", "qesh",
                                        "sdk",     "softwareid", "steam", "epic"};
    return nameOf(names, source);
}

const char* TelemetryLevelName(int level)
{
    static const char* const names[] = {"notset", "critical", "all"};
    return nameOf(names, level);
}

const char* TriStateName(int state)
{
    static const char* const names[] = {"notset", "true", "false"};
    return nameOf(names, state);
}

} // namespace VelmarTelemetry
