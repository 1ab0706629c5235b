#pragma once
// The services' own AES block cipher with PKCS #7-style block padding in ECB or CBC mode; every
// AES use of the services goes through it (the networking library, below the services, has its
// own single-block AES). One object must not be used by two threads at once; separate objects are
// independent.

#include <cstdint>

namespace Velmar {
namespace Services {

class Rijndael {
public:
    enum State { Valid = 0, Invalid = 1 };
    enum Mode { ECB = 0, CBC = 1, CFB1 = 2 };
    enum Direction { Encrypt = 0, Decrypt = 1 };
    enum KeyLength { Key16Bytes = 0, Key24Bytes = 1, Key32Bytes = 2 };

    enum Result {
        RE_SUCCESS = 0,
        RE_UNSUPPORTED_MODE = -1,
        RE_UNSUPPORTED_DIRECTION = -2,
        RE_UNSUPPORTED_KEY_LENGTH = -3,
        RE_BAD_KEY = -4,
        RE_NOT_INITIALIZED = -5,
        RE_BAD_DIRECTION = -6,
        RE_CORRUPTED_DATA = -7,
    };

    static constexpr int kBlockSize = 16;

    Rijndael();

    // `initVector` (16 bytes, CBC only) may be null: the vector is then all zero.
    int setup(int mode, int direction, const unsigned char* key, int keySize,
              const unsigned char* initVector = nullptr);

    // `output` holds 16 * (length / 16 + 1) bytes. Returns the bytes written or a negative code.
    int encryptPadded(const unsigned char* input, int length, unsigned char* output) const;
    // `output` holds `length` bytes. Returns the plain bytes written or a negative code.
    int decryptPadded(const unsigned char* input, int length, unsigned char* output) const;

private:
    void expandKey(const unsigned char* key);
    void convertKeyForDecryption();
    void encryptOne(const unsigned char* in, unsigned char* out) const;
    void decryptOne(const unsigned char* in, unsigned char* out) const;

    State mState = Invalid;
    Mode mMode = ECB;
    Direction mDirection = Encrypt;
    unsigned char mInitVector[kBlockSize] = {};
    int mRounds = 0;
    int mKeyWords = 0;
    // 15 round keys of four big-endian words each.
    std::uint32_t mRoundKeys[15 * 4] = {};
};

} // namespace Services
} // namespace Velmar
