#include "TelemetryAPI/dev/source/TelemetryFilter.h"

#include "TelemetryAPI/dev/source/TelemetryConfig.h"
#include "TelemetryAPI/dev/source/TelemetryEvent.h"

#include <cstring>

namespace VelmarTelemetry {

namespace {

constexpr std::size_t kRuleLength = 14;
constexpr std::size_t kRuleStride = 15; // the rule and one separator
constexpr std::size_t kFieldOffsets[] = {0, 5, 10};
constexpr std::size_t kFieldLength = 4;

bool isAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

} // namespace

std::int32_t TelemetryFilter::check(const TelemetryEvent& event)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // 1.
    if (m_state == kRulesNotRead)
        m_state = readRules(TelemetryConfig::getSorvelFilter()) ? kRulesRead : kRulesInvalid;
    // 2.
    if (m_state != kRulesRead)
        return kInvalid;
    // 3.
    for (const Rule& rule : m_rules)
        if (matches(rule, event))
            return kMatch;
    return kNoMatch;
}

void TelemetryFilter::clearRules()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_rules.clear();
    m_state = kRulesNotRead;
}

bool TelemetryFilter::matches(const Rule& rule, const TelemetryEvent& event)
{
    const YarroSTL::string8 codes[] = {event.getModuleCode(), event.getGroupCode(), event.getStringCode()};
    for (int i = 0; i < 3; ++i) {
        const char* field = rule.data() + kFieldOffsets[i];
        if (field[0] != '*' && std::strncmp(field, codes[i].c_str(), kFieldLength) != 0)
            return false;
    }
    return true;
}

bool TelemetryFilter::readRules(const YarroSTL::string8& text)
{
    m_rules.clear();
    // 1.
    if (text.size() > kMaxRulesTextLength)
        return false;
    // 2. A "*" may begin the first rule.
    std::size_t pos = 0;
    while (pos < text.size() && !isAlnum(text[pos]) && text[pos] != '*')
        ++pos;
    // 3.
    while (text.size() - pos > kRuleLength - 1) {
        if (!addRule(text.data() + pos, kRuleLength))
            return false;
        pos += kRuleStride;
        if (pos >= text.size())
            break;
    }
    return true;
}

bool TelemetryFilter::addRule(const char* text, std::size_t length)
{
    // 4. The separators at 4 and 9 may be any character; only the first field is examined.
    if (length != kRuleLength)
        return false;
    for (std::size_t i = 0; i < kFieldLength; ++i)
        if (!isAlnum(text[i]) && text[i] != '*')
            return false;
    Rule rule {};
    for (std::size_t offset : kFieldOffsets)
        std::memcpy(rule.data() + offset, text + offset, kFieldLength);
    m_rules.push_back(rule);
    return true;
}

} // namespace VelmarTelemetry
