// HTTP texts of any bytes for the networking library's text tools: URL split into small outputs,
// header find and copy (sized from the needed size and one byte short), the status code, every
// kind of date text and the free-form date reader.

#include "common/FuzzSupport.h"
#include "netlib/WexoLibHttpText.h"
#include "netlib/WexoLibTime.h"

#include <cstring>
#include <memory>

namespace {

using VelmarFuzz::check;

constexpr std::int64_t kSecondsLimit = 32503680000;

bool inside(const char* position, const VelmarFuzz::CString& text)
{
    return position >= text.text.get() && position <= text.text.get() + text.length;
}

void copyHeader(const VelmarFuzz::CString& text, const char* name)
{
    const char* value = WexoLibHeaderFind(text.text.get(), name);
    if (!value)
        return;
    check(inside(value, text), "a header value outside the text");
    const char* end = nullptr;
    const std::int32_t needed = WexoLibHeaderCopyValue(value, nullptr, 0, &end);
    check(needed >= 1 && inside(end, text), "header size");
    std::unique_ptr<char[]> exact(new char[static_cast<std::size_t>(needed)]);
    check(WexoLibHeaderCopyValue(value, exact.get(), needed, nullptr) == 0, "the needed size does not fit");
    check(std::strlen(exact.get()) == static_cast<std::size_t>(needed) - 1, "copied length");
    if (needed > 1) {
        std::unique_ptr<char[]> shorter(new char[static_cast<std::size_t>(needed) - 1]);
        check(WexoLibHeaderCopyValue(value, shorter.get(), needed - 1, nullptr) == -1 && shorter[0] == '\0',
              "a value that cannot fit");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const VelmarFuzz::CString text = VelmarFuzz::cString(data, size);
    const char* input = text.text.get();

    char scheme[8];
    char host[16];
    std::int32_t port = 0, secure = -1, portGiven = -1;
    const char* rest = WexoLibUrlSplitFull(input, scheme, sizeof scheme, host, sizeof host, &port, &secure, &portGiven);
    check(inside(rest, text), "the rest of the URL is outside it");
    check(port >= 1 && port <= 65535 && (secure == 0 || secure == 1) && (portGiven == 0 || portGiven == 1), "URL split");
    check(std::strlen(scheme) < sizeof scheme && std::strlen(host) < sizeof host, "URL outputs overran");

    for (const char* name : { "Content-Length", "Location", "Date", "x" })
        copyHeader(text, name);
    check(WexoLibStatusCode(input) >= 0, "a negative status code");

    for (std::int32_t kind : { 0, 2, 3, 4 }) {
        const std::int64_t seconds = WexoLibStringToTime(input, kind);
        check(seconds >= 0 && seconds < kSecondsLimit, "a time outside the range");
    }
    const std::int64_t date = WexoLibParseDateText(input);
    check(date >= 0 && date < kSecondsLimit, "a date outside the range");
    return 0;
}
