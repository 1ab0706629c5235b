#include "netlib/Aes.h"

#include "netlib/AesHardware.h"

#include <cstring>

const std::uint8_t kAesSbox[256] = {
    0x63, 0x7C, 0x77, 0x7B, 0xF2, 0x6B, 0x6F, 0xC5, 0x30, 0x01, 0x67, 0x2B, 0xFE, 0xD7, 0xAB, 0x76,
    0xCA, 0x82, 0xC9, 0x7D, 0xFA, 0x59, 0x47, 0xF0, 0xAD, 0xD4, 0xA2, 0xAF, 0x9C, 0xA4, 0x72, 0xC0,
    0xB7, 0xFD, 0x93, 0x26, 0x36, 0x3F, 0xF7, 0xCC, 0x34, 0xA5, 0xE5, 0xF1, 0x71, 0xD8, 0x31, 0x15,
    0x04, 0xC7, 0x23, 0xC3, 0x18, 0x96, 0x05, 0x9A, 0x07, 0x12, 0x80, 0xE2, 0xEB, 0x27, 0xB2, 0x75,
    0x09, 0x83, 0x2C, 0x1A, 0x1B, 0x6E, 0x5A, 0xA0, 0x52, 0x3B, 0xD6, 0xB3, 0x29, 0xE3, 0x2F, 0x84,
    0x53, 0xD1, 0x00, 0xED, 0x20, 0xFC, 0xB1, 0x5B, 0x6A, 0xCB, 0xBE, 0x39, 0x4A, 0x4C, 0x58, 0xCF,
    0xD0, 0xEF, 0xAA, 0xFB, 0x43, 0x4D, 0x33, 0x85, 0x45, 0xF9, 0x02, 0x7F, 0x50, 0x3C, 0x9F, 0xA8,
    0x51, 0xA3, 0x40, 0x8F, 0x92, 0x9D, 0x38, 0xF5, 0xBC, 0xB6, 0xDA, 0x21, 0x10, 0xFF, 0xF3, 0xD2,
    0xCD, 0x0C, 0x13, 0xEC, 0x5F, 0x97, 0x44, 0x17, 0xC4, 0xA7, 0x7E, 0x3D, 0x64, 0x5D, 0x19, 0x73,
    0x60, 0x81, 0x4F, 0xDC, 0x22, 0x2A, 0x90, 0x88, 0x46, 0xEE, 0xB8, 0x14, 0xDE, 0x5E, 0x0B, 0xDB,
    0xE0, 0x32, 0x3A, 0x0A, 0x49, 0x06, 0x24, 0x5C, 0xC2, 0xD3, 0xAC, 0x62, 0x91, 0x95, 0xE4, 0x79,
    0xE7, 0xC8, 0x37, 0x6D, 0x8D, 0xD5, 0x4E, 0xA9, 0x6C, 0x56, 0xF4, 0xEA, 0x65, 0x7A, 0xAE, 0x08,
    0xBA, 0x78, 0x25, 0x2E, 0x1C, 0xA6, 0xB4, 0xC6, 0xE8, 0xDD, 0x74, 0x1F, 0x4B, 0xBD, 0x8B, 0x8A,
    0x70, 0x3E, 0xB5, 0x66, 0x48, 0x03, 0xF6, 0x0E, 0x61, 0x35, 0x57, 0xB9, 0x86, 0xC1, 0x1D, 0x9E,
    0xE1, 0xF8, 0x98, 0x11, 0x69, 0xD9, 0x8E, 0x94, 0x9B, 0x1E, 0x87, 0xE9, 0xCE, 0x55, 0x28, 0xDF,
    0x8C, 0xA1, 0x89, 0x0D, 0xBF, 0xE6, 0x42, 0x68, 0x41, 0x99, 0x2D, 0x0F, 0xB0, 0x54, 0xBB, 0x16,
};

const std::uint8_t kAesInverseSbox[256] = {
    0x52, 0x09, 0x6A, 0xD5, 0x30, 0x36, 0xA5, 0x38, 0xBF, 0x40, 0xA3, 0x9E, 0x81, 0xF3, 0xD7, 0xFB,
    0x7C, 0xE3, 0x39, 0x82, 0x9B, 0x2F, 0xFF, 0x87, 0x34, 0x8E, 0x43, 0x44, 0xC4, 0xDE, 0xE9, 0xCB,
    0x54, 0x7B, 0x94, 0x32, 0xA6, 0xC2, 0x23, 0x3D, 0xEE, 0x4C, 0x95, 0x0B, 0x42, 0xFA, 0xC3, 0x4E,
    0x08, 0x2E, 0xA1, 0x66, 0x28, 0xD9, 0x24, 0xB2, 0x76, 0x5B, 0xA2, 0x49, 0x6D, 0x8B, 0xD1, 0x25,
    0x72, 0xF8, 0xF6, 0x64, 0x86, 0x68, 0x98, 0x16, 0xD4, 0xA4, 0x5C, 0xCC, 0x5D, 0x65, 0xB6, 0x92,
    0x6C, 0x70, 0x48, 0x50, 0xFD, 0xED, 0xB9, 0xDA, 0x5E, 0x15, 0x46, 0x57, 0xA7, 0x8D, 0x9D, 0x84,
    0x90, 0xD8, 0xAB, 0x00, 0x8C, 0xBC, 0xD3, 0x0A, 0xF7, 0xE4, 0x58, 0x05, 0xB8, 0xB3, 0x45, 0x06,
    0xD0, 0x2C, 0x1E, 0x8F, 0xCA, 0x3F, 0x0F, 0x02, 0xC1, 0xAF, 0xBD, 0x03, 0x01, 0x13, 0x8A, 0x6B,
    0x3A, 0x91, 0x11, 0x41, 0x4F, 0x67, 0xDC, 0xEA, 0x97, 0xF2, 0xCF, 0xCE, 0xF0, 0xB4, 0xE6, 0x73,
    0x96, 0xAC, 0x74, 0x22, 0xE7, 0xAD, 0x35, 0x85, 0xE2, 0xF9, 0x37, 0xE8, 0x1C, 0x75, 0xDF, 0x6E,
    0x47, 0xF1, 0x1A, 0x71, 0x1D, 0x29, 0xC5, 0x89, 0x6F, 0xB7, 0x62, 0x0E, 0xAA, 0x18, 0xBE, 0x1B,
    0xFC, 0x56, 0x3E, 0x4B, 0xC6, 0xD2, 0x79, 0x20, 0x9A, 0xDB, 0xC0, 0xFE, 0x78, 0xCD, 0x5A, 0xF4,
    0x1F, 0xDD, 0xA8, 0x33, 0x88, 0x07, 0xC7, 0x31, 0xB1, 0x12, 0x10, 0x59, 0x27, 0x80, 0xEC, 0x5F,
    0x60, 0x51, 0x7F, 0xA9, 0x19, 0xB5, 0x4A, 0x0D, 0x2D, 0xE5, 0x7A, 0x9F, 0x93, 0xC9, 0x9C, 0xEF,
    0xA0, 0xE0, 0x3B, 0x4D, 0xAE, 0x2A, 0xF5, 0xB0, 0xC8, 0xEB, 0xBB, 0x3C, 0x83, 0x53, 0x99, 0x61,
    0x17, 0x2B, 0x04, 0x7E, 0xBA, 0x77, 0xD6, 0x26, 0xE1, 0x69, 0x14, 0x63, 0x55, 0x21, 0x0C, 0x7D,
};

namespace {

std::uint8_t xtime(std::uint8_t x)
{
    return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0));
}

std::uint32_t wordOf(const std::uint8_t* bytes)
{
    return (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16)
        | (static_cast<std::uint32_t>(bytes[2]) << 8) | bytes[3];
}

std::uint32_t subWord(std::uint32_t w)
{
    return (static_cast<std::uint32_t>(kAesSbox[w >> 24]) << 24) | (static_cast<std::uint32_t>(kAesSbox[(w >> 16) & 0xFF]) << 16)
        | (static_cast<std::uint32_t>(kAesSbox[(w >> 8) & 0xFF]) << 8) | kAesSbox[w & 0xFF];
}

// A round's SubBytes, ShiftRows and MixColumns as four table lookups a column: entry x of the
// encryption table is the column that S(x) in row 0 gives after MixColumns, {02,01,01,03}S(x), and
// of the decryption table {0E,09,0D,0B}S'(x) for the inverse box; the tables for rows 1 to 3 are the
// same columns rotated. The state is four big-endian column words.
std::uint8_t multiply(std::uint8_t a, std::uint8_t b)
{
    std::uint8_t product = 0;
    for (; b != 0; b = static_cast<std::uint8_t>(b >> 1), a = xtime(a))
        if (b & 1)
            product = static_cast<std::uint8_t>(product ^ a);
    return product;
}

std::uint32_t column(std::uint8_t s, std::uint8_t m0, std::uint8_t m1, std::uint8_t m2, std::uint8_t m3)
{
    return (static_cast<std::uint32_t>(multiply(s, m0)) << 24) | (static_cast<std::uint32_t>(multiply(s, m1)) << 16)
        | (static_cast<std::uint32_t>(multiply(s, m2)) << 8) | multiply(s, m3);
}

std::uint32_t rotateRight(std::uint32_t w, int bits)
{
    return bits == 0 ? w : (w >> bits) | (w << (32 - bits));
}

struct RoundTables {
    std::uint32_t encrypt[4][256];
    std::uint32_t decrypt[4][256];
};

RoundTables makeRoundTables()
{
    RoundTables tables {};
    for (int x = 0; x < 256; ++x) {
        const std::uint32_t e = column(kAesSbox[x], 2, 1, 1, 3);
        const std::uint32_t d = column(kAesInverseSbox[x], 0x0E, 0x09, 0x0D, 0x0B);
        for (int row = 0; row < 4; ++row) {
            tables.encrypt[row][x] = rotateRight(e, 8 * row);
            tables.decrypt[row][x] = rotateRight(d, 8 * row);
        }
    }
    return tables;
}

const RoundTables& roundTables()
{
    static const RoundTables tables = makeRoundTables();
    return tables;
}

// One column of a round's output before its key: row r of the result looks up row r's table with
// the byte of row r from word a, b, c or d (ShiftRows picks which word gives each row).
std::uint32_t roundWord(const std::uint32_t (&t)[4][256], std::uint32_t a, std::uint32_t b, std::uint32_t c,
                        std::uint32_t d)
{
    return t[0][a >> 24] ^ t[1][(b >> 16) & 0xFF] ^ t[2][(c >> 8) & 0xFF] ^ t[3][d & 0xFF];
}

std::uint32_t lastRoundWord(const std::uint8_t* box, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    return (static_cast<std::uint32_t>(box[a >> 24]) << 24) | (static_cast<std::uint32_t>(box[(b >> 16) & 0xFF]) << 16)
        | (static_cast<std::uint32_t>(box[(c >> 8) & 0xFF]) << 8) | box[d & 0xFF];
}

void putWord(std::uint8_t* bytes, std::uint32_t w)
{
    bytes[0] = static_cast<std::uint8_t>(w >> 24);
    bytes[1] = static_cast<std::uint8_t>(w >> 16);
    bytes[2] = static_cast<std::uint8_t>(w >> 8);
    bytes[3] = static_cast<std::uint8_t>(w);
}

// InvMixColumns of one column: the decryption table holds it for S'(x), so the bytes go through
// the forward box first.
std::uint32_t inverseMixWord(std::uint32_t w)
{
    const std::uint32_t substituted = subWord(w);
    return roundWord(roundTables().decrypt, substituted, substituted, substituted, substituted);
}

// The rounds of either cipher on one block. Row r of column i comes from word i + r * Shift
// (ShiftRows: Shift 1; InvShiftRows: Shift 3); the round keys start at `key` and move Step words a
// round.
template <int Shift, int Step>
void cipherRounds(const std::uint32_t (&t)[4][256], const std::uint8_t* box, const std::uint32_t* key, int rounds,
                  std::uint8_t block[16])
{
    std::uint32_t s0 = wordOf(block) ^ key[0], s1 = wordOf(block + 4) ^ key[1];
    std::uint32_t s2 = wordOf(block + 8) ^ key[2], s3 = wordOf(block + 12) ^ key[3];
    // Word i + r * Shift of the state, for column i's row r.
    const auto at = [&](int i) -> std::uint32_t {
        switch (i & 3) {
        case 0: return s0;
        case 1: return s1;
        case 2: return s2;
        default: return s3;
        }
    };
    for (int round = 1; round < rounds; ++round) {
        key += Step;
        const std::uint32_t t0 = roundWord(t, s0, at(Shift), s2, at(3 * Shift)) ^ key[0];
        const std::uint32_t t1 = roundWord(t, s1, at(1 + Shift), s3, at(1 + 3 * Shift)) ^ key[1];
        const std::uint32_t t2 = roundWord(t, s2, at(2 + Shift), s0, at(2 + 3 * Shift)) ^ key[2];
        const std::uint32_t t3 = roundWord(t, s3, at(3 + Shift), s1, at(3 + 3 * Shift)) ^ key[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    key += Step;
    putWord(block, lastRoundWord(box, s0, at(Shift), s2, at(3 * Shift)) ^ key[0]);
    putWord(block + 4, lastRoundWord(box, s1, at(1 + Shift), s3, at(1 + 3 * Shift)) ^ key[1]);
    putWord(block + 8, lastRoundWord(box, s2, at(2 + Shift), s0, at(2 + 3 * Shift)) ^ key[2]);
    putWord(block + 12, lastRoundWord(box, s3, at(3 + Shift), s1, at(3 + 3 * Shift)) ^ key[3]);
}

} // namespace

bool CryptEqualConstantTime(const std::uint8_t* a, const std::uint8_t* b, std::int32_t length)
{
    std::uint8_t difference = 0;
    for (std::int32_t i = 0; i < length; ++i)
        difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    return difference == 0;
}

void AesKeySetup(AesKeySchedule* schedule, const std::uint8_t* key, std::int32_t keyLength, std::int32_t direction)
{
    std::memset(schedule, 0, sizeof *schedule);
    if (keyLength != 16 && keyLength != 32)
        return;
    const int nk = keyLength / 4;
    const int rounds = nk + 6;
    const int total = 4 * (rounds + 1);
    std::uint32_t* w = schedule->keys;
    for (int i = 0; i < nk; ++i)
        w[i] = wordOf(key + 4 * i);
    std::uint8_t rcon = 1;
    for (int i = nk; i < total; ++i) {
        std::uint32_t temp = w[i - 1];
        if (i % nk == 0) {
            temp = subWord((temp << 8) | (temp >> 24)) ^ (static_cast<std::uint32_t>(rcon) << 24);
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            temp = subWord(temp);
        }
        w[i] = w[i - nk] ^ temp;
    }
    if (direction == kAesDecrypt)
        for (int i = 4; i < 4 * rounds; ++i)
            w[i] = inverseMixWord(w[i]);
    schedule->rounds = static_cast<std::uint16_t>(rounds);
    schedule->keyWords = static_cast<std::uint16_t>(nk);
}

void AesEncryptBlock(const AesKeySchedule* schedule, std::uint8_t block[16])
{
    cipherRounds<1, 4>(roundTables().encrypt, kAesSbox, schedule->keys, schedule->rounds, block);
}

// The equivalent inverse cipher: its schedule (AesKeySetup, direction kAesDecrypt) holds the middle
// round keys with InvMixColumns applied, so each round is lookups and one key, as in encryption,
// with the round keys taken from the last.
void AesDecryptBlock(const AesKeySchedule* schedule, std::uint8_t block[16])
{
    cipherRounds<3, -4>(roundTables().decrypt, kAesInverseSbox, schedule->keys + 4 * schedule->rounds,
                        schedule->rounds, block);
}

void AesEcbEncrypt(const AesKeySchedule* schedule, const std::uint8_t input[16], std::uint8_t output[16])
{
    std::memmove(output, input, 16);
    AesEncryptBlock(schedule, output);
}

void AesCbcInit(AesCbcState* state, const std::uint8_t* key, std::int32_t keyLength, std::int32_t direction,
                const std::uint8_t iv[16])
{
    std::memset(state, 0, sizeof *state);
    AesKeySetup(&state->schedule, key, keyLength, direction);
    std::memcpy(state->iv, iv, 16);
}

void AesCbcEncrypt(AesCbcState* state, std::uint8_t* buffer, std::int32_t length)
{
    if (AesHardwareOn()) {
        AesHardwareCbcEncrypt(&state->schedule, state->iv, buffer, length);
        return;
    }
    for (std::int32_t at = 0; at + 16 <= length; at += 16) {
        for (int i = 0; i < 16; ++i)
            buffer[at + i] ^= state->iv[i];
        AesEncryptBlock(&state->schedule, buffer + at);
        std::memcpy(state->iv, buffer + at, 16);
    }
}

void AesCbcDecrypt(AesCbcState* state, std::uint8_t* buffer, std::int32_t length)
{
    if (AesHardwareOn()) {
        AesHardwareCbcDecrypt(&state->schedule, state->iv, buffer, length);
        return;
    }
    for (std::int32_t at = 0; at + 16 <= length; at += 16) {
        std::uint8_t cipher[16];
        std::memcpy(cipher, buffer + at, 16);
        AesDecryptBlock(&state->schedule, buffer + at);
        for (int i = 0; i < 16; ++i)
            buffer[at + i] ^= state->iv[i];
        std::memcpy(state->iv, cipher, 16);
    }
}
