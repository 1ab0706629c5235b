#pragma once
// The library's hash types by number, and HMAC (RFC 2104) over any of them.
//   1 MurmurHash3 (16), 2 MD5 (16), 3 SHA-1 (20), 4 SHA-224 (28), 5 SHA-256 (32), 6 SHA-384 (48),
//   7 SHA-512 (64).

#include <cstdint>

struct HashTypeT {
    // Every init takes the digest length (SHA-2 chooses its variant by it); every final writes at
    // most the digest length.
    void (*init)(void* state, std::int32_t digestLength);
    void (*update)(void* state, const void* data, std::uint32_t length);
    void (*final)(void* state, void* output, std::uint32_t outputLength);
    std::int32_t type;
    std::int32_t digestLength;
};

// Large enough for the state of any hash type.
constexpr std::uint32_t kHashStateSize = 256;

// The descriptor of a type from 1 to 7, else null.
const HashTypeT* HashTypeFind(std::int32_t type);
// The digest length of a type from 1 to 7, else -1.
std::int32_t HashTypeSize(std::int32_t type);

struct HmacDataT {
    const void* data;
    std::uint32_t length;
};

// HMAC of the concatenated items, the first min(outputLength, digest length) bytes; -1 for an
// unknown type, else 0.
std::int32_t HmacComputeList(void* output, std::uint32_t outputLength, const HmacDataT* items, std::int32_t count,
                             const void* key, std::uint32_t keyLength, std::int32_t type);
std::int32_t HmacCompute(void* output, std::uint32_t outputLength, const void* data, std::uint32_t length,
                         const void* key, std::uint32_t keyLength, std::int32_t type);
