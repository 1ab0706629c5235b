// Telemetry client configuration of any bytes, as the dynamic configuration delivers it: the input's
// lines are the filter rules, the country ban list, the privacy address and the subscriber code;
// the rest is the attribute text of a few events submitted under them. Every queued line is one
// line of printable characters ending in ",", and every status answers within bounds.

#include "TelemetryAPI/dev/source/client/WexoTelemetryPrivate.h"
#include "common/FuzzSupport.h"

#include <cstring>
#include <string>

using VelmarFuzz::check;

namespace {

std::string takeLine(std::string& rest)
{
    const std::size_t end = rest.find('\n');
    std::string line = rest.substr(0, end);
    rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
    return line;
}

WexoTelemetryRef* client()
{
    static WexoTelemetryRef* c = WexoTelemetryCreate(16384, nullptr);
    return c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const VelmarFuzz::CString input = VelmarFuzz::cString(data, size);
    std::string rest(input.text.get(), input.length);
    WexoTelemetryRef* c = client();
    WexoTelemetrySetFilter(c, takeLine(rest).c_str());
    check(WexoTelemetryStatus(c, WexoLibSel("nflt"), nullptr, 0) <= 32, "more rules than the table holds");
    const std::string banList = takeLine(rest);
    WexoTelemetryControl(c, WexoLibSel("cdbl"), 0, const_cast<char*>(banList.c_str()));
    const std::string ipad = takeLine(rest);
    WexoTelemetryControl(c, WexoLibSel("ipad"), 0, const_cast<char*>(ipad.c_str()));
    for (const char* p = c->privacyAddress; *p; ++p)
        check(std::strchr("./+-=_~", *p) || WexoTelemetryInternal::isCodeChar(*p), "a privacy address character kept");
    const std::string subd = takeLine(rest);
    WexoTelemetryControl(c, WexoLibSel("subd"), 0, const_cast<char*>(subd.c_str()));
    check(std::strlen(c->subscriber) <= 4, "a subscriber code beyond four characters");

    for (int i = 0; i < 3; ++i) {
        WexoTelemetryEvent3 event;
        WexoTelemetryInitEvent3(&event, WexoLibTag('D', 'N', 'D', 'L'), WexoLibTag('S', 'E', 'S', 'S'),
                                WexoLibTag('S', 'T', 'R', static_cast<char>('0' + i)));
        std::strncpy(event.attributes, rest.c_str(), sizeof event.attributes - 1);
        WexoTelemetrySubmitEvent3Ex(c, &event, 0);
        if (rest.size() > 40)
            rest = rest.substr(40);
    }
    for (const WexoTelemetryInternal::QueuedLine* line = c->queue->head; line; line = line->next) {
        check(line->length == static_cast<std::int32_t>(std::strlen(line->text)), "a line of another length");
        check(line->text[line->length - 1] == ',', "a line not ended by a comma");
        for (std::int32_t i = 0; i < line->length; ++i)
            check(static_cast<unsigned char>(line->text[i]) >= ' ', "a control character in a line");
    }
    // Empties the queue for the next input.
    WexoTelemetryInternal::freeQueue(c);
    c->queue = static_cast<WexoTelemetryInternal::LineQueue*>(
        WexoTelemetryInternal::allocBlock(c->allocator, sizeof(WexoTelemetryInternal::LineQueue), "e3ls"));
    return 0;
}
