// The event record, its attribute functions and the filter rules.

#include "TelemetryAPI/dev/source/client/WexoTagField.h"
#include "TelemetryAPI/dev/source/client/WexoTelemetryPrivate.h"

#include "netlib/WexoLibPrintf.h"

#include <cstring>

namespace WexoTelemetryInternal {

bool isCodeChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

namespace {

bool allOf(std::int32_t code, bool (*accepted)(char))
{
    char text[5];
    codeText(code, text);
    for (int i = 0; i < 4; ++i)
        if (!accepted(text[i]))
            return false;
    return true;
}

bool isKeyChar(char c)
{
    return isCodeChar(c) || c == '_';
}

} // namespace

bool validCode(std::int32_t code)
{
    return allOf(code, isCodeChar);
}

bool validAttributeKey(std::int32_t key)
{
    return allOf(key, isKeyChar);
}

void codeText(std::int32_t code, char out[5])
{
    const auto bits = static_cast<std::uint32_t>(code);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(bits >> (24 - 8 * i));
    out[4] = '\0';
}

} // namespace WexoTelemetryInternal

using namespace WexoTelemetryInternal;

namespace {

// The key as text, or the refusal: "hip_" is reserved, other keys are digits, letters and "_".
std::int32_t attributeKey(std::int32_t key, char text[5])
{
    codeText(key, text);
    if (key == WexoLibTag('h', 'i', 'p', '_'))
        return TELEMETRY_ERROR_RESERVED;
    return validAttributeKey(key) ? 0 : TELEMETRY_ERROR_BADCODE;
}

// 0 when the record can take an attribute under the key (its text in `name`), else the refusal.
std::int32_t attributeTarget(const WexoTelemetryEvent3* event, std::int32_t key, char name[5])
{
    return event ? attributeKey(key, name) : TELEMETRY_ERROR_NOCLIENT;
}

} // namespace

std::int32_t WexoTelemetryInitEvent3(WexoTelemetryEvent3* event, std::int32_t module, std::int32_t group,
                                     std::int32_t string)
{
    if (!event)
        return TELEMETRY_ERROR_NOCLIENT;
    std::memset(event, 0, sizeof *event);
    event->module = module;
    event->group = group;
    event->string = string;
    return 0;
}

std::int32_t WexoTelemetryEventSetInt(WexoTelemetryEvent3* event, std::int32_t key, std::int32_t value)
{
    char name[5];
    if (const std::int32_t refused = attributeTarget(event, key, name))
        return refused;
    const std::int32_t length = WexoTagFieldSetNumber(event->attributes, sizeof event->attributes, name, value);
    return length < 0 ? TELEMETRY_ERROR_FULL : 0;
}

namespace WexoTelemetryInternal {

// "$" and lower-case hexadecimal digits, "-$" and the magnitude's for negative values.
void int64Text(std::int64_t value, char out[24])
{
    const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    WexoLibPrintf(out, 24, "%s$%llx", value < 0 ? "-" : "", static_cast<unsigned long long>(magnitude));
}

// Every character other than a digit, a letter and "$+-._~" becomes "_"; at most `size` - 1 kept.
// Returns the full length of the text.
std::int32_t safeText(const char* text, char* out, std::int32_t size)
{
    std::int32_t i = 0;
    for (; text[i]; ++i) {
        if (i < size - 1)
            out[i] = (isCodeChar(text[i]) || std::strchr("$+-._~", text[i])) ? text[i] : '_';
    }
    out[i < size - 1 ? i : size - 1] = '\0';
    return i;
}

} // namespace WexoTelemetryInternal

std::int32_t WexoTelemetryEventSetInt64(WexoTelemetryEvent3* event, std::int32_t key, std::int64_t value)
{
    char name[5];
    if (const std::int32_t refused = attributeTarget(event, key, name))
        return refused;
    char text[24];
    int64Text(value, text);
    const std::int32_t length = WexoTagFieldSetRaw(event->attributes, sizeof event->attributes, name, text);
    return length < 0 ? TELEMETRY_ERROR_FULL : 0;
}

std::int32_t WexoTelemetryEventSetString(WexoTelemetryEvent3* event, std::int32_t key, const char* text)
{
    char name[5];
    if (const std::int32_t refused = attributeTarget(text ? event : nullptr, key, name))
        return refused;
    char safe[sizeof event->attributes];
    const std::int32_t full = safeText(text, safe, sizeof safe);
    std::int32_t length = -1;
    if (full < static_cast<std::int32_t>(sizeof safe))
        length = WexoTagFieldSetRaw(event->attributes, sizeof event->attributes, name, safe);
    if (length < 0) {
        WexoTagFieldDelete(event->attributes, name);
        return TELEMETRY_ERROR_FULL;
    }
    if (length > 0 && event->attributes[length - 1] == WexoTagFieldGetDivider())
        event->attributes[length - 1] = '\t';
    return 0;
}

// Filter rules.

namespace {

bool isRuleCodeChar(char c)
{
    return isCodeChar(c) || c == '*';
}

// Reads four code characters: all "*" (any code) or none; false drops the rule.
bool readRuleCode(const char*& p, std::int32_t& code)
{
    char text[4];
    int stars = 0;
    for (int i = 0; i < 4; ++i) {
        if (!isRuleCodeChar(*p))
            return false;
        text[i] = *p++;
        stars += text[i] == '*';
    }
    if (stars != 0 && stars != 4)
        return false;
    code = WexoLibTag(text[0], text[1], text[2], text[3]);
    return true;
}

bool isSlash(char c)
{
    return c == '/' || c == '\\';
}

bool parseRule(const char*& p, FilterRule& rule)
{
    std::memset(&rule, 0, sizeof rule);
    rule.action = *p++ == '+' ? 1 : -1;
    while (*p && !isRuleCodeChar(*p))
        ++p;
    if (!readRuleCode(p, rule.module))
        return false;
    while (*p && !isSlash(*p))
        ++p;
    while (*p && !isRuleCodeChar(*p))
        ++p;
    if (!readRuleCode(p, rule.group))
        return false;
    rule.string = kAnyCode;
    if (!isSlash(*p))
        return true;
    ++p;
    if (!readRuleCode(p, rule.string))
        return false;
    if (isSlash(p[0]) && p[1] == '&') {
        std::strncpy(rule.condition, p + 1, 256);
        rule.condition[256] = '\0';
    }
    return true;
}

bool codeMatches(std::int32_t ruleCode, std::int32_t code)
{
    return ruleCode == kAnyCode || ruleCode == code;
}

// Whether a condition ("&key&key=prefix&*,...") holds for the attribute text.
bool conditionHolds(const char* condition, const char* attributes)
{
    const char* terms = condition + 1;
    const char* end = std::strchr(terms, ',');
    if (!end)
        end = terms + std::strlen(terms);
    const char* last = end;
    bool openEnded = false;
    if (last > terms && last[-1] == '*') {
        openEnded = true;
        --last;
    }
    std::int32_t termCount = 0;
    for (const char* t = terms; t < last;) {
        const char* termEnd = t;
        while (termEnd < last && *termEnd != '&')
            ++termEnd;
        if (termEnd > t) {
            ++termCount;
            const char* equals = static_cast<const char*>(std::memchr(t, '=', static_cast<std::size_t>(termEnd - t)));
            char key[257] = {};
            const std::size_t keyLength = static_cast<std::size_t>((equals ? equals : termEnd) - t);
            std::memcpy(key, t, keyLength < 256 ? keyLength : 256);
            const char* value = WexoTagFieldFind(attributes, key);
            if (!value)
                return false;
            if (equals) {
                const std::size_t prefix = static_cast<std::size_t>(termEnd - equals - 1);
                if (std::strncmp(value, equals + 1, prefix) != 0)
                    return false;
            }
        }
        t = termEnd < last ? termEnd + 1 : termEnd;
    }
    if (openEnded)
        return true;
    std::int32_t fields = 0;
    for (const char* a = attributes; *a; ++a)
        fields += *a == '=';
    return fields == termCount;
}

} // namespace

namespace WexoTelemetryInternal {

void parseRules(WexoTelemetryRef* client, const char* rules)
{
    client->ruleCount = 0;
    const char* p = rules ? rules : "";
    while (client->ruleCount < kMaxRules) {
        while (*p && *p != '+' && *p != '-')
            ++p;
        if (!*p)
            break;
        FilterRule rule;
        if (!parseRule(p, rule))
            continue; // dropped: on to the next sign
        client->rules[client->ruleCount++] = rule;
        while (*p && *p != ',')
            ++p;
        if (*p)
            ++p;
    }
}

std::int32_t filterCheck(const WexoTelemetryRef* client, std::int32_t module, std::int32_t group, std::int32_t string,
                         const char* attributes)
{
    std::int32_t result = 1;
    for (std::int32_t i = 0; i < client->ruleCount; ++i) {
        const FilterRule& rule = client->rules[i];
        if (!codeMatches(rule.module, module) || !codeMatches(rule.group, group) || !codeMatches(rule.string, string))
            continue;
        if (!rule.condition[0] || conditionHolds(rule.condition, attributes))
            result = rule.action;
    }
    return result;
}

} // namespace WexoTelemetryInternal
