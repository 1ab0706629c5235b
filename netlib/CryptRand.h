#pragma once
// The networking library's source of random bytes: the system's cryptographic provider, opened by
// CryptRandInit and released by CryptRandShutdown, and opened on demand by a draw outside that
// span. A draw that the provider cannot serve fails; it never falls back to weaker bytes.

#include <cstdint>

// Stirs the entropy record and opens the provider (retrying with a new key set once).
void CryptRandInit();
// Releases the provider.
void CryptRandShutdown();

// Fills `length` bytes of `buffer` with random bytes and returns a value other than 0; 0 when
// the provider cannot give them (the buffer's contents are then unspecified). A null buffer only
// stirs the entropy record.
std::int32_t CryptRandGet(std::uint8_t* buffer, std::int32_t length);

// Mixes the tick and a call count into the process's entropy record.
void CryptRandStir();

// The provider's bytes, opening it first when needed: 1, or 0 on failure. CryptRandGet's worker.
std::int32_t CryptRandGenerate(std::uint8_t* buffer, std::int32_t length);
