#pragma once
// Which events the sampled sender also receives: rules of three four-character codes (module,
// group, string), read from the configuration's filter text on first use. A field starting with
// "*" matches any code.

#include "support/allocator/YarroSTL.h"

#include <array>
#include <cstdint>
#include <mutex>

namespace VelmarTelemetry {

class TelemetryEvent;

class TelemetryFilter {
public:
    enum State { kRulesNotRead = 0, kRulesRead = 1, kRulesInvalid = 2 };
    enum CheckResult { kNoMatch = 0, kMatch = 1, kInvalid = 2 };

    static constexpr std::size_t kMaxRulesTextLength = 479;

    TelemetryFilter() = default;
    virtual ~TelemetryFilter() = default;
    TelemetryFilter(const TelemetryFilter&) = delete;
    TelemetryFilter& operator=(const TelemetryFilter&) = delete;

    // 1 when a rule matches, 0 when none does, 2 while the rule text is invalid.
    std::int32_t check(const TelemetryEvent& event);
    // Drops the rules and marks them unread, so the next check reads the configuration again.
    void clearRules();

private:
    // Three fields at offsets 0, 5 and 10, each followed by a zero byte.
    using Rule = std::array<char, 15>;

    bool readRules(const YarroSTL::string8& text);
    bool addRule(const char* text, std::size_t length);
    static bool matches(const Rule& rule, const TelemetryEvent& event);

    // The rules may be reset by a configuration change while captures check them.
    std::mutex m_lock;
    YarroSTL::list<Rule> m_rules;
    std::int32_t m_state = kRulesNotRead;
};

} // namespace VelmarTelemetry
