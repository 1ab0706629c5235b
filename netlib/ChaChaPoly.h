#pragma once
// ChaCha20 and the ChaCha20-Poly1305 AEAD of RFC 8439, in place on caller buffers. Nonces are
// always 12 bytes (the nonce length argument is not read).

#include <cstdint>

struct ChaChaState {
    std::uint32_t words[16]; // constants, key, block counter, nonce
};

// A 32-byte key, or the first 16 bytes of any other length twice ("expand 16-byte k").
void ChaChaKeySetup(ChaChaState* state, const std::uint8_t* key, std::int32_t keyLength);
// Block counter 1 and the nonce.
void ChaChaSetNonce(ChaChaState* state, const std::uint8_t nonce[12]);
void ChaChaCrypt(ChaChaState* state, std::uint8_t* output, const std::uint8_t* input, std::int32_t length);

// Returns length.
std::int32_t ChaChaPolyEncrypt(ChaChaState* state, std::uint8_t* buffer, std::int32_t length, const std::uint8_t* nonce,
                               std::int32_t nonceLength, const std::uint8_t* additional, std::int32_t additionalLength,
                               std::uint8_t* tag, std::int32_t tagLength);
// Returns length, or -1 when the tag does not match (the buffer is then zero-filled).
std::int32_t ChaChaPolyDecrypt(ChaChaState* state, std::uint8_t* buffer, std::int32_t length, const std::uint8_t* nonce,
                               std::int32_t nonceLength, const std::uint8_t* additional, std::int32_t additionalLength,
                               const std::uint8_t* tag, std::int32_t tagLength);
