#include "TelemetryAPI/dev/source/TelemetryUrl.h"

namespace VelmarTelemetry {

namespace {
// "." of the pattern matches no line terminator, so a host never spans one.
bool isLineTerminator(char c) { return c == '\n' || c == '\r'; }
} // namespace

// A plain scan with the pattern's first-match semantics: a backtracking engine would recurse
// once per character of an outside URL.
YarroSTL::string8 GetUrlHost(const YarroSTL::string8& url)
{
    for (auto start = url.find("//"); start != YarroSTL::string8::npos; start = url.find("//", start + 1)) {
        for (auto at = start + 2; at < url.size() && !isLineTerminator(url[at]); ++at)
            if (url[at] == '/')
                return url.substr(start + 2, at - start - 2);
    }
    return {};
}

} // namespace VelmarTelemetry
