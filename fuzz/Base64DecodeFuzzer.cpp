// Base64 texts of any bytes for the networking library's three decoders: the counting call, the
// output sized from the count and one byte too short, each in a heap block of exactly that size;
// what decodes encodes and decodes back to the same bytes.

#include "common/FuzzSupport.h"
#include "netlib/Base64.h"

#include <cstring>
#include <memory>

using VelmarFuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const VelmarFuzz::CString text = VelmarFuzz::cString(data, size);
    const std::int32_t length = static_cast<std::int32_t>(text.length);
    const std::int32_t count = Base64Decode(length, text.text.get(), nullptr);
    check(count >= 0 && count <= length, "a count beyond the text");
    check(Base64DecodeChecked(length, text.text.get(), nullptr) == count, "the checked decoder counts differently");

    // The unbounded decoders write as they go: only a text that counted fine goes into a block
    // of its count (an invalid one may fail after a first group).
    std::unique_ptr<std::uint8_t[]> bounded(new std::uint8_t[static_cast<std::size_t>(count)]);
    check(Base64DecodeBounded(text.text.get(), length, bounded.get(), count) == count, "the count does not fit");
    if (count > 0) {
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[static_cast<std::size_t>(count)]);
        check(Base64Decode(length, text.text.get(), exact.get()) == count, "decoding differs from counting");
        check(Base64DecodeChecked(length, text.text.get(), exact.get()) == 1, "checked result");
        check(std::memcmp(exact.get(), bounded.get(), static_cast<std::size_t>(count)) == 0, "decoders differ");
        std::unique_ptr<std::uint8_t[]> shorter(new std::uint8_t[static_cast<std::size_t>(count) - 1]);
        check(Base64DecodeBounded(text.text.get(), length, shorter.get(), count - 1) == 0, "a result that cannot fit");

        std::unique_ptr<char[]> encoded(new char[4 * ((static_cast<std::size_t>(count) + 2) / 3) + 1]);
        const std::int32_t encodedLength = Base64Encode(count, exact.get(), encoded.get());
        std::unique_ptr<std::uint8_t[]> again(new std::uint8_t[static_cast<std::size_t>(count)]);
        check(Base64Decode(encodedLength, encoded.get(), again.get()) == count
                  && std::memcmp(again.get(), exact.get(), static_cast<std::size_t>(count)) == 0,
              "a round trip changed the bytes");
    }
    return 0;
}
