#pragma once
// The AES constant tables: S-box and inverse, round constants, the four encryption and four
// decryption round tables (byte position n is the first table rotated right by 8n bits), and the
// four tables that apply InvMixColumns to one byte of a round key. Fixed data of the program,
// computed once from the field arithmetic; a test recomputes and checks every entry.

#include <cstdint>

namespace Velmar {
namespace Services {
namespace RijndaelTables {

extern const std::uint8_t Sbox[256];
extern const std::uint8_t InvSbox[256];
// Round constants in the top byte of a word.
extern const std::uint32_t Rcon[10];
extern const std::uint32_t Te0[256], Te1[256], Te2[256], Te3[256];
extern const std::uint32_t Td0[256], Td1[256], Td2[256], Td3[256];
extern const std::uint32_t U0[256], U1[256], U2[256], U3[256];

} // namespace RijndaelTables
} // namespace Services
} // namespace Velmar
