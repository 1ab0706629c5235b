#include "UploadBody.h"

namespace TelemetryTest {

std::vector<std::pair<std::string, std::string>> bodyFields(const std::string& body)
{
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t at = 0;
    while (at < body.size()) {
        std::size_t end = body.find('\t', at);
        if (end == std::string::npos)
            end = body.size();
        const std::string item = body.substr(at, end - at);
        if (!item.empty()) {
            const std::size_t equals = item.find('=');
            fields.emplace_back(item.substr(0, equals), equals == std::string::npos ? "" : item.substr(equals + 1));
        }
        at = end + 1;
    }
    return fields;
}

std::string bodyField(const std::string& body, const std::string& key)
{
    for (const auto& f : bodyFields(body))
        if (f.first == key)
            return f.second;
    return "<absent>";
}

std::vector<std::string> wxt3Lines(const std::string& body)
{
    std::vector<std::string> out;
    const std::string wxt3 = bodyField(body, "WXT3");
    if (wxt3 == "<absent>")
        return out;
    std::size_t at = 0;
    while (at <= wxt3.size()) {
        std::size_t end = wxt3.find(',', at);
        if (end == std::string::npos)
            end = wxt3.size();
        out.push_back(wxt3.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::uint64_t fromNumber64(const std::string& text)
{
    const bool negative = !text.empty() && text[0] == '-';
    const std::string magnitude = text.substr(negative ? 1 : 0);
    const std::uint64_t value =
        !magnitude.empty() && magnitude[0] == '$' ? std::stoull(magnitude.substr(1), nullptr, 16) : std::stoull(magnitude);
    return negative ? 0 - value : value;
}

} // namespace TelemetryTest
