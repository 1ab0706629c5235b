#include "services/config/NodeValueReaders.h"

#include "services/config/INodeDocument.h"

#include <charconv>
#include <cstring>
#include <limits>

namespace server {

namespace {

// The scanf conversions these values were always read with, minus their dependence on
// LC_NUMERIC, which Qt takes from the environment.

const char* skipSpace(const char* p)
{
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    return p;
}

// Blanks, an optional sign and decimal digits; false when there are no digits or too many.
bool scanMagnitude(const char* text, bool& negative, unsigned long long& magnitude)
{
    const char* p = skipSpace(text);
    negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    const auto parsed = std::from_chars(p, p + std::strlen(p), magnitude, 10);
    return parsed.ec == std::errc();
}

bool scanInt64(const char* text, qint64& out)
{
    bool negative = false;
    unsigned long long magnitude = 0;
    if (!scanMagnitude(text, negative, magnitude))
        return false;
    constexpr unsigned long long kMax = std::numeric_limits<qint64>::max();
    if (magnitude > kMax + (negative ? 1 : 0))
        return false;
    out = negative ? static_cast<qint64>(0ULL - magnitude) : static_cast<qint64>(magnitude);
    return true;
}

bool scanUInt64(const char* text, quint64& out)
{
    bool negative = false;
    unsigned long long magnitude = 0;
    if (!scanMagnitude(text, negative, magnitude))
        return false;
    out = negative ? 0ULL - magnitude : magnitude;
    return true;
}

bool scanDouble(const char* text, double& out)
{
    const char* p = skipSpace(text);
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    const char* end = p + std::strlen(p);
    double value = 0;
    auto parsed = std::from_chars_result{p, std::errc::invalid_argument};
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        parsed = std::from_chars(p + 2, end, value, std::chars_format::hex);
    if (parsed.ec != std::errc())
        parsed = std::from_chars(p, end, value, std::chars_format::general);
    if (parsed.ec != std::errc())
        return false;
    out = negative ? -value : value;
    return true;
}

bool isTrue(const char* text)
{
    return qstricmp(text, "false") != 0;
}

// Enter the child, convert its text when there is one, and always go back up.
template <typename Convert>
bool readChild(INodeDocument* doc, const char* name, Convert convert)
{
    if (!doc)
        return false;
    bool stored = false;
    if (doc->enterChild(name)) {
        if (const char* text = doc->nodeText())
            stored = convert(text);
    }
    doc->leave();
    return stored;
}

} // namespace

bool readNodeText(INodeDocument* doc, const char* name, QString& out)
{
    return readChild(doc, name, [&out](const char* text) {
        out = QString::fromUtf8(text);
        return true;
    });
}

bool readNodeBool(INodeDocument* doc, const char* name, bool& out)
{
    return readChild(doc, name, [&out](const char* text) {
        out = isTrue(text);
        return true;
    });
}

bool readNodeInt64(INodeDocument* doc, const char* name, qint64& out)
{
    return readChild(doc, name, [&out](const char* text) { return scanInt64(text, out); });
}

bool readNodeUInt64(INodeDocument* doc, const char* name, quint64& out)
{
    return readChild(doc, name, [&out](const char* text) { return scanUInt64(text, out); });
}

bool readNodeDouble(INodeDocument* doc, const char* name, double& out)
{
    return readChild(doc, name, [&out](const char* text) { return scanDouble(text, out); });
}

bool readNodeString(INodeDocument* doc, const char* name, QString& out)
{
    if (!doc || !doc->hasAttribute(name))
        return false;
    const char* value = doc->lastAttributeValue();
    out = QString::fromUtf8(value ? value : "");
    return true;
}

} // namespace server
