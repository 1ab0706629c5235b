#pragma once
// The networking library's source of random bytes.
//
// Not part of this build yet: it fills nothing and returns 0.

#include <cstdint>

// Fills `length` bytes of `buffer` with random bytes and returns a value other than 0; a null
// buffer only stirs the entropy.
std::int32_t CryptRandGet(std::uint8_t* buffer, std::int32_t length);
