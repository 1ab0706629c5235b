#include "services/crypto/SimpleEncryption.h"

#include "services/crypto/Rijndael.h"

#include <QByteArray>

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace Velmar {
namespace Services {
namespace Crypto {

namespace {

// The key of seed 0: older product generations wrote their settings values under it.
constexpr unsigned char kSeedZeroKey[16] = {0x8d, 0xce, 0x50, 0x5b, 0x1e, 0x6e, 0xf5, 0x6c,
                                            0x8c, 0xf4, 0x05, 0x98, 0xa2, 0x22, 0xc7, 0xfa};
constexpr unsigned kKeySeed = 0x93cd2e86u;

// The portable generator of the C standard's example. The C runtime's own rand() differs
// between libraries and would change keys between builds; this one never does, and it keeps
// the process-wide rand() state untouched.
class PortableRandom {
public:
    explicit PortableRandom(unsigned seed) : mNext(seed) {}
    unsigned next()
    {
        mNext = mNext * 1103515245u + 12345u;
        return (mNext / 65536u) % 32768u;
    }

private:
    unsigned mNext;
};

} // namespace

SimpleEncryption::SimpleEncryption(int seed) : mCipher(std::make_unique<Rijndael>())
{
    if (seed == 0) {
        std::memcpy(mKey, kSeedZeroKey, sizeof mKey);
        return;
    }
    PortableRandom first(kKeySeed);
    PortableRandom keyBytes(static_cast<unsigned>(seed) + first.next());
    for (unsigned char& byte : mKey)
        byte = static_cast<unsigned char>(keyBytes.next() & 0xFF);
}

SimpleEncryption::~SimpleEncryption() = default;

std::string SimpleEncryption::encrypt(const std::string& text)
{
    // 1. The cipher counts in int.
    if (text.size() > static_cast<size_t>(INT_MAX - 16))
        return {};
    std::vector<unsigned char> buffer(16 * (text.size() / 16 + 1), 0);
    // 2.
    mCipher->setup(Rijndael::ECB, Rijndael::Encrypt, mKey, Rijndael::Key16Bytes);
    // 3.
    const int written = mCipher->encryptPadded(reinterpret_cast<const unsigned char*>(text.data()),
                                               static_cast<int>(text.size()), buffer.data());
    // 4.
    std::string hex;
    hex.reserve(written > 0 ? static_cast<size_t>(written) * 2 : 0);
    char pair[3];
    for (int i = 0; i < written; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", buffer[static_cast<size_t>(i)]);
        hex.append(pair, 2);
    }
    return hex;
}

std::string SimpleEncryption::decrypt(const std::string& hexText)
{
    // 1.
    const size_t length = hexText.size() / 2;
    if (length == 0 || length > static_cast<size_t>(INT_MAX))
        return {};
    // 2. A pair that is not hexadecimal makes the whole text unreadable.
    const std::string pairs = hexText.substr(0, 2 * length);
    if (pairs.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return {};
    const QByteArray cipher = QByteArray::fromHex(QByteArray::fromStdString(pairs));
    // 3. A failed padding check leaves garbage from the earlier blocks in the buffer: a negative
    // result means there is no plain text.
    std::vector<unsigned char> output(length + 1, 0);
    mCipher->setup(Rijndael::ECB, Rijndael::Decrypt, mKey, Rijndael::Key16Bytes);
    const int plain = mCipher->decryptPadded(reinterpret_cast<const unsigned char*>(cipher.constData()),
                                             cipher.size(), output.data());
    if (plain < 0)
        return {};
    // 4.
    return std::string(reinterpret_cast<const char*>(output.data()));
}

} // namespace Crypto
} // namespace Services
} // namespace Velmar
