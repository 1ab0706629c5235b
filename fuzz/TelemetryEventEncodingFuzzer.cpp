// Events of any attributes: the input is a program of attribute writes (keys, 32-bit, 64-bit and
// text values) on the client's event record, then the event's submission with extra attributes of
// every type. Refusals are the documented codes, and an accepted line holds no control character.

#include "TelemetryAPI/dev/source/client/WexoTelemetryPrivate.h"
#include "common/FuzzSupport.h"

#include <cstring>
#include <string>

using VelmarFuzz::check;

namespace {

struct Program {
    const uint8_t* at;
    const uint8_t* end;
    uint8_t next() { return at < end ? *at++ : 0; }
    std::int32_t word()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | next();
        return static_cast<std::int32_t>(v);
    }
    std::string text()
    {
        std::string s;
        for (int n = next(); n > 0 && at < end; --n)
            s.push_back(static_cast<char>(next() | 1));
        return s;
    }
};

bool documented(std::int32_t result)
{
    return result >= 0 || result == -1 || result == -3 || result == -5 || result == -6 || result == -7
           || result == -10 || result == -12;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static WexoTelemetryRef* client = WexoTelemetryCreate(65536, nullptr);
    Program p{data, data + size};
    WexoTelemetryEvent3 event;
    WexoTelemetryInitEvent3(&event, p.word(), p.word(), p.word());
    for (int step = 0; step < 16 && p.at < p.end; ++step) {
        const std::int32_t key = p.word();
        std::int32_t result = 0;
        switch (p.next() % 3) {
        case 0: result = WexoTelemetryEventSetInt(&event, key, p.word()); break;
        case 1: {
            const auto high = static_cast<std::uint32_t>(p.word());
            const auto low = static_cast<std::uint32_t>(p.word());
            result = WexoTelemetryEventSetInt64(&event, key,
                                                static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low));
            break;
        }
        default: result = WexoTelemetryEventSetString(&event, key, p.text().c_str()); break;
        }
        check(result == 0 || documented(result), "an undocumented attribute result");
        check(std::strlen(event.attributes) < sizeof event.attributes, "attributes past their record");
    }
    const std::string text = p.text();
    std::int32_t keys[4];
    for (std::int32_t& k : keys)
        k = p.word();
    const int character = p.next();
    const std::int64_t wide = p.word();
    const std::int32_t result = WexoTelemetrySubmitEvent3Ex(client, &event, 4, keys[0], 1, character, keys[1], 3, wide,
                                                            keys[2], 4, 1.5, keys[3], 5, text.c_str());
    check(documented(result), "an undocumented submission result");
    for (const WexoTelemetryInternal::QueuedLine* line = client->queue->head; line; line = line->next) {
        check(line->text[line->length - 1] == ',', "a line not ended by a comma");
        for (std::int32_t i = 0; i < line->length; ++i)
            check(static_cast<unsigned char>(line->text[i]) >= ' ', "a control character in a line");
    }
    WexoTelemetryInternal::freeQueue(client);
    client->queue = static_cast<WexoTelemetryInternal::LineQueue*>(
        WexoTelemetryInternal::allocBlock(client->allocator, sizeof(WexoTelemetryInternal::LineQueue), "e3ls"));
    return 0;
}
