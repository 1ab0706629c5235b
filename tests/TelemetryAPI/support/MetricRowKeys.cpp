#include "MetricRowKeys.h"

#include "TelemetryAPI/dev/source/TelemetryMetricTables.h"

namespace TelemetryTest {

namespace {

std::string packed(const char* code)
{
    std::string key(code);
    key.resize(4, 'X');
    return key;
}

} // namespace

std::set<std::string> attributeKeys(const std::string& text)
{
    std::set<std::string> keys;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && static_cast<unsigned char>(text[i]) >= ' ' && text[i] != '&')
            continue;
        const std::string field = text.substr(start, i - start);
        const std::size_t equals = field.find('=');
        if (equals != std::string::npos)
            keys.insert(field.substr(0, equals));
        start = i + 1;
    }
    return keys;
}

std::string missingKeys(std::uint32_t metricId, const std::set<std::string>& keys)
{
    const char* const* row = VelmarTelemetry::getMetricNamesRow(metricId);
    if (!row)
        return "<no row " + std::to_string(metricId) + ">";
    std::vector<std::string> wanted = {"dstn", VelmarTelemetry::isMetricCritical(metricId) ? "dscn" : "dsnn", "subs"};
    for (std::size_t i = 3; row[0] && row[1] && row[2] && row[i]; ++i)
        wanted.push_back(packed(row[i]));
    std::string missing;
    for (const std::string& key : wanted)
        if (!keys.count(key))
            missing += (missing.empty() ? "" : " ") + key;
    return missing;
}

std::vector<std::uint32_t> rowsWithCodes(const std::string& module, const std::string& group,
                                         const std::string& string)
{
    std::vector<std::uint32_t> rows;
    for (std::uint32_t id = 0; const char* const* row = VelmarTelemetry::getMetricNamesRow(id); ++id)
        if (row[0] && row[1] && row[2] && packed(row[0]) == module && packed(row[1]) == group
            && packed(row[2]) == string)
            rows.push_back(id);
    return rows;
}

} // namespace TelemetryTest
