#include "netlib/HashType.h"

#include "netlib/CryptMD5.h"
#include "netlib/CryptMurmur3.h"
#include "netlib/CryptSHA1.h"
#include "netlib/Sha2.h"

#include <cstring>

namespace {

static_assert(sizeof(CryptMD5State) <= kHashStateSize && sizeof(CryptSHA1State) <= kHashStateSize
                  && sizeof(Sha2State) <= kHashStateSize && sizeof(CryptMurmur3State) <= kHashStateSize,
              "a hash state outgrew the shared size");

void murmurInit(void* state, std::int32_t)
{
    CryptMurmur3Init(static_cast<CryptMurmur3State*>(state));
}
void murmurUpdate(void* state, const void* data, std::uint32_t length)
{
    CryptMurmur3Update(static_cast<CryptMurmur3State*>(state), data, length);
}
void murmurFinal(void* state, void* output, std::uint32_t length)
{
    CryptMurmur3Final(static_cast<CryptMurmur3State*>(state), output, length);
}

void md5Init(void* state, std::int32_t)
{
    CryptMD5Init(static_cast<CryptMD5State*>(state));
}
void md5Update(void* state, const void* data, std::uint32_t length)
{
    // The MD5 update takes a signed length: feed it in pieces that stay positive.
    const auto* in = static_cast<const std::uint8_t*>(data);
    while (length > 0) {
        const std::uint32_t piece = length > 0x40000000u ? 0x40000000u : length;
        CryptMD5Update(static_cast<CryptMD5State*>(state), in, static_cast<std::int32_t>(piece));
        in += piece;
        length -= piece;
    }
}
void md5Final(void* state, void* output, std::uint32_t length)
{
    CryptMD5Final(static_cast<CryptMD5State*>(state), output, static_cast<std::int32_t>(length < 16 ? length : 16));
}

void sha1Init(void* state, std::int32_t)
{
    CryptSHA1Init(static_cast<CryptSHA1State*>(state));
}
void sha1Update(void* state, const void* data, std::uint32_t length)
{
    CryptSHA1Update(static_cast<CryptSHA1State*>(state), data, length);
}
void sha1Final(void* state, void* output, std::uint32_t length)
{
    CryptSHA1Final(static_cast<CryptSHA1State*>(state), output, length);
}

void sha2Init(void* state, std::int32_t digestLength)
{
    Sha2Init(static_cast<Sha2State*>(state), digestLength);
}
void sha2Update(void* state, const void* data, std::uint32_t length)
{
    Sha2Update(static_cast<Sha2State*>(state), data, length);
}
void sha2Final(void* state, void* output, std::uint32_t length)
{
    Sha2Final(static_cast<Sha2State*>(state), output, length);
}

const HashTypeT kHashTypes[7] = {
    { murmurInit, murmurUpdate, murmurFinal, 1, 16 },
    { md5Init, md5Update, md5Final, 2, 16 },
    { sha1Init, sha1Update, sha1Final, 3, 20 },
    { sha2Init, sha2Update, sha2Final, 4, 28 },
    { sha2Init, sha2Update, sha2Final, 5, 32 },
    { sha2Init, sha2Update, sha2Final, 6, 48 },
    { sha2Init, sha2Update, sha2Final, 7, 64 },
};

// Aligned storage for any hash state.
struct HashState {
    alignas(8) std::uint8_t bytes[kHashStateSize];
};

} // namespace

const HashTypeT* HashTypeFind(std::int32_t type)
{
    return type >= 1 && type <= 7 ? &kHashTypes[type - 1] : nullptr;
}

std::int32_t HashTypeSize(std::int32_t type)
{
    const HashTypeT* hash = HashTypeFind(type);
    return hash ? hash->digestLength : -1;
}

std::int32_t HmacComputeList(void* output, std::uint32_t outputLength, const HmacDataT* items, std::int32_t count,
                             const void* key, std::uint32_t keyLength, std::int32_t type)
{
    // 1. The hash and its block size.
    const HashTypeT* hash = HashTypeFind(type);
    if (!hash)
        return -1;
    const std::uint32_t blockSize = hash->digestLength < 48 ? 64 : 128;
    const std::uint32_t digestLength = static_cast<std::uint32_t>(hash->digestLength);
    HashState state;

    // 2. The key, hashed when longer than a block, zero-padded to the block.
    std::uint8_t block[128] = {};
    if (keyLength > blockSize) {
        hash->init(state.bytes, hash->digestLength);
        hash->update(state.bytes, key, keyLength);
        hash->final(state.bytes, block, digestLength);
    } else if (keyLength > 0) {
        std::memcpy(block, key, keyLength);
    }

    // 3. The inner hash over the key ^ 0x36 and the data.
    std::uint8_t pad[128];
    for (std::uint32_t i = 0; i < blockSize; ++i)
        pad[i] = block[i] ^ 0x36;
    std::uint8_t inner[64];
    hash->init(state.bytes, hash->digestLength);
    hash->update(state.bytes, pad, blockSize);
    for (std::int32_t i = 0; i < count; ++i)
        hash->update(state.bytes, items[i].data, items[i].length);
    hash->final(state.bytes, inner, digestLength);

    // 4. The outer hash over the key ^ 0x5C and the inner digest.
    for (std::uint32_t i = 0; i < blockSize; ++i)
        pad[i] = block[i] ^ 0x5C;
    hash->init(state.bytes, hash->digestLength);
    hash->update(state.bytes, pad, blockSize);
    hash->update(state.bytes, inner, digestLength);
    hash->final(state.bytes, output, outputLength);
    return 0;
}

std::int32_t HmacCompute(void* output, std::uint32_t outputLength, const void* data, std::uint32_t length,
                         const void* key, std::uint32_t keyLength, std::int32_t type)
{
    const HmacDataT item = { data, length };
    return HmacComputeList(output, outputLength, &item, 1, key, keyLength, type);
}
