// Itanium-mangled names: any text gives one of the four statuses, never a crash; a success is a
// terminated text within the output cap, and a caller's small buffer is grown or left alone.

#include "common/FuzzSupport.h"
#include "support/callstack/Demangle.h"
#include "support/callstack/DemangleNode.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using VelmarFuzz::check;
    const VelmarFuzz::CString name = VelmarFuzz::cString(data, size);
    int status = 99;
    char* text = Yarro::Callstack::Demangle(name.text.get(), nullptr, nullptr, &status);
    check(status == 0 || status == -1 || status == -2 || status == 1, "a known status");
    check((status == 0) == (text != nullptr), "a text exactly on success");
    if (text) {
        VelmarFuzz::touch(text);
        check(std::strlen(text) <= size_t(Yarro::Callstack::kDemangleMaxOutput), "the text stays within the cap");
    }

    size_t length = 8;
    char* buffer = static_cast<char*>(std::malloc(length));
    std::memcpy(buffer, "unused!", length);
    int again = 99;
    char* result = Yarro::Callstack::Demangle(name.text.get(), buffer, &length, &again);
    check(again == status, "the same status with a caller's buffer");
    if (result) {
        check(std::strcmp(result, text) == 0, "the same text with a caller's buffer");
        check(std::strlen(result) < length, "the text fits the reported length");
        std::free(result);
    } else {
        check(std::strcmp(buffer, "unused!") == 0, "a failure leaves the caller's buffer alone");
        std::free(buffer);
    }
    std::free(text);
    return 0;
}
