#pragma once
// Text in, lower-case hexadecimal AES-128 (ECB) cipher text out, and back, under a 16-byte key
// that the object derives from its seed. Values written with one seed are read with the same
// seed in every later version, so the derivation never changes.

#include <memory>
#include <string>

namespace Velmar {
namespace Services {

class Rijndael;

namespace Crypto {

class SimpleEncryption {
public:
    explicit SimpleEncryption(int seed = 0);
    ~SimpleEncryption();
    SimpleEncryption(const SimpleEncryption&) = delete;
    SimpleEncryption& operator=(const SimpleEncryption&) = delete;

    // Empty for an empty text.
    std::string encrypt(const std::string& text);
    // The plain text up to its first zero byte; empty when the cipher text does not decrypt.
    std::string decrypt(const std::string& hexText);

private:
    std::unique_ptr<Rijndael> mCipher;
    unsigned char mKey[16];
};

} // namespace Crypto
} // namespace Services
} // namespace Velmar
