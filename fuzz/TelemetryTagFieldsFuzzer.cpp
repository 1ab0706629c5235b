// Tag-field texts of any bytes: the input up to its first NUL is the text, in a heap block with a
// few bytes of room chosen by the input; the bytes after the NUL are a program of finds, reads,
// removals, divider conversions and writes of every form. Every write stays in bounds, returns the
// text's new length, and when it fails leaves the text as it was.

#include "TelemetryAPI/dev/source/client/WexoTagField.h"
#include "common/FuzzSupport.h"

#include <cstring>
#include <memory>
#include <string>

using VelmarFuzz::check;

namespace {

const char* const kKeys[] = {"AQUA", "aqua", "K", "SESS", "WXT3", "x=y", "a b", ""};

struct Program {
    const uint8_t* at;
    const uint8_t* end;
    uint8_t next() { return at < end ? *at++ : 0; }
    std::uint32_t word()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | next();
        return v;
    }
    std::string text()
    {
        std::string s;
        for (uint8_t n = next() % 24; n && at < end; --n)
            s.push_back(static_cast<char>(next() | 1)); // never a NUL inside
        return s;
    }
};

std::int32_t write(char* text, std::int32_t size, Program& p)
{
    const char* key = (p.next() & 7) == 7 ? nullptr : kKeys[p.next() % 8];
    switch (p.next() % 10) {
    case 0: return WexoTagFieldSetRaw(text, size, key, p.text().c_str());
    case 1: return WexoTagFieldSetString(text, size, key, p.text().c_str());
    case 2: return WexoTagFieldSetNumber(text, size, key, static_cast<std::int32_t>(p.word()));
    case 3: return WexoTagFieldSetNumber64(text, size, key, static_cast<std::int64_t>(p.word()) << (p.next() % 33));
    case 4: {
        const std::uint32_t bits = p.word();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return WexoTagFieldSetFraction(text, size, key, f);
    }
    case 5: return WexoTagFieldSetAddress(text, size, key, p.word());
    case 6: return WexoTagFieldSetDate(text, size, key, p.word() | 1);
    case 7: return WexoTagFieldSetToken(text, size, key, static_cast<std::int32_t>(p.word()));
    case 8: return WexoTagFieldSetFlags(text, size, key, p.word());
    default: {
        const std::string bytes = p.text();
        return WexoTagFieldSetBinary7(text, size, key, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const VelmarFuzz::CString input = VelmarFuzz::cString(data, size);
    Program p{data + std::min(size, input.length + 1), data + size};
    const std::int32_t room = static_cast<std::int32_t>(input.length) + 1 + p.next() % 64;
    std::unique_ptr<char[]> text(new char[static_cast<std::size_t>(room)]);
    std::memcpy(text.get(), input.text.get(), input.length + 1);

    for (int step = 0; step < 32 && p.at < p.end; ++step) {
        const std::string before = text.get();
        const char* key = kKeys[p.next() % 8];
        switch (p.next() % 5) {
        case 0: {
            const char* value = WexoTagFieldFind(text.get(), key);
            check(!value || (value > text.get() && value <= text.get() + before.size()), "a value outside the text");
            break;
        }
        case 1: {
            const std::int32_t outSize = p.next() % 16;
            std::unique_ptr<char[]> out(new char[static_cast<std::size_t>(outSize) + 1]);
            const std::int32_t length = WexoTagFieldGetString(text.get(), key, out.get(), outSize, "d");
            check(length == WexoTagFieldGetString(text.get(), key, nullptr, 0, nullptr), "read lengths differ");
            if (outSize > 0)
                check(std::strlen(out.get()) < static_cast<std::size_t>(outSize), "a read past its size");
            break;
        }
        case 2:
            check(WexoTagFieldDelete(text.get(), key) == static_cast<std::int32_t>(std::strlen(text.get())),
                  "removal returns another length");
            break;
        case 3: {
            const std::int32_t length = WexoTagFieldDivider(text.get(), static_cast<char>(p.next() | 1));
            check(length == static_cast<std::int32_t>(std::strlen(text.get())), "conversion returns another length");
            check(static_cast<std::size_t>(length) <= before.size(), "conversion grew the text");
            break;
        }
        default: {
            const std::int32_t result = write(text.get(), room, p);
            if (result < 0)
                check(before == text.get(), "a failed write changed the text");
            else
                check(result == static_cast<std::int32_t>(std::strlen(text.get())), "a write returns another length");
            check(std::strlen(text.get()) < static_cast<std::size_t>(room), "a write past the buffer");
            break;
        }
        }
    }
    return 0;
}
