// The system's own AES: its tables against GF(2^8) arithmetic, the FIPS-197 vectors, the result
// codes of setup and the padded operations, CBC against the openssl command, and the simple
// text encryption built on it.
#include "helpers/TestEnvironment.h"

#include "services/crypto/Rijndael.h"
#include "services/crypto/RijndaelTables.h"
#include "services/crypto/SimpleEncryption.h"

#include "oslayer/AtomicFile.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <vector>

using Velmar::Services::Rijndael;
using Velmar::Services::Crypto::SimpleEncryption;
namespace T = Velmar::Services::RijndaelTables;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes hex(const char* text)
{
    const QByteArray raw = QByteArray::fromHex(text);
    return Bytes(raw.begin(), raw.end());
}

std::string toHex(const Bytes& bytes, size_t count)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(count)).toHex().toStdString();
}

std::uint8_t gmul(std::uint8_t a, std::uint8_t b)
{
    std::uint8_t r = 0;
    for (; b; b >>= 1) {
        if (b & 1)
            r ^= a;
        a = static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
    }
    return r;
}

std::uint32_t column(std::uint8_t s, const int (&c)[4])
{
    return (std::uint32_t(gmul(s, c[0])) << 24) | (std::uint32_t(gmul(s, c[1])) << 16)
           | (std::uint32_t(gmul(s, c[2])) << 8) | gmul(s, c[3]);
}

std::uint32_t ror(std::uint32_t w, int n) { return n ? (w >> n) | (w << (32 - n)) : w; }

TEST(RijndaelTables, EqualTheFieldArithmetic)
{
    for (int a = 0; a < 256; ++a) {
        std::uint8_t inverse = 0;
        for (int b = 1; b < 256 && a; ++b)
            if (gmul(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)) == 1)
                inverse = static_cast<std::uint8_t>(b);
        std::uint8_t s = inverse;
        for (int r = 1; r <= 4; ++r)
            s ^= static_cast<std::uint8_t>((inverse << r) | (inverse >> (8 - r)));
        s ^= 0x63;
        ASSERT_EQ(T::Sbox[a], s) << a;
        ASSERT_EQ(T::InvSbox[s], a) << a;
    }
    std::uint8_t rcon = 1;
    for (int i = 0; i < 10; ++i, rcon = gmul(rcon, 2))
        EXPECT_EQ(T::Rcon[i], std::uint32_t(rcon) << 24);
    const std::uint32_t* te[] = {T::Te0, T::Te1, T::Te2, T::Te3};
    const std::uint32_t* td[] = {T::Td0, T::Td1, T::Td2, T::Td3};
    const std::uint32_t* u[] = {T::U0, T::U1, T::U2, T::U3};
    const int mix[4] = {2, 1, 1, 3};
    const int invMix[4] = {14, 9, 13, 11};
    for (int x = 0; x < 256; ++x)
        for (int n = 0; n < 4; ++n) {
            ASSERT_EQ(te[n][x], ror(column(T::Sbox[x], mix), 8 * n)) << x;
            ASSERT_EQ(td[n][x], ror(column(T::InvSbox[x], invMix), 8 * n)) << x;
            ASSERT_EQ(u[n][x], ror(column(static_cast<std::uint8_t>(x), invMix), 8 * n)) << x;
        }
}

TEST(Rijndael, Fips197Vectors)
{
    struct Vector {
        int keySize;
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Vector vectors[] = {
        {Rijndael::Key16Bytes, "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
         "3925841d02dc09fbdc118597196a0b32"},
        {Rijndael::Key16Bytes, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {Rijndael::Key24Bytes, "000102030405060708090a0b0c0d0e0f1011121314151617",
         "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {Rijndael::Key32Bytes, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.key);
        const Bytes key = hex(v.key);
        const Bytes plain = hex(v.plain);
        Rijndael cipher;
        ASSERT_EQ(cipher.setup(Rijndael::ECB, Rijndael::Encrypt, key.data(), v.keySize), 0);
        Bytes encrypted(32);
        ASSERT_EQ(cipher.encryptPadded(plain.data(), 16, encrypted.data()), 32);
        EXPECT_EQ(toHex(encrypted, 16), v.cipher);

        ASSERT_EQ(cipher.setup(Rijndael::ECB, Rijndael::Decrypt, key.data(), v.keySize), 0);
        Bytes decrypted(32);
        ASSERT_EQ(cipher.decryptPadded(encrypted.data(), 32, decrypted.data()), 16);
        EXPECT_EQ(toHex(decrypted, 16), v.plain);
    }
}

// One raw block encrypted without padding: the first block of a padded encryption.
Bytes encryptBlock(int mode, const Bytes& key, const Bytes& block, const unsigned char* iv = nullptr)
{
    Rijndael cipher;
    cipher.setup(mode, Rijndael::Encrypt, key.data(), Rijndael::Key16Bytes, iv);
    Bytes out(32);
    cipher.encryptPadded(block.data(), 16, out.data());
    out.resize(16);
    return out;
}

TEST(Rijndael, ResultCodes)
{
    const Bytes key(16, 0x42);
    const Bytes iv(16, 0x24);
    Bytes endsIn17(16, 'a');
    endsIn17[15] = 17;
    Bytes endsIn0(16, 'a');
    endsIn0[15] = 0;
    const Bytes data(40, 'd');

    enum Op { Setup, Encrypt, Decrypt };
    struct Case {
        const char* label;
        int mode, direction, keySize;
        bool withKey;
        Op op;
        Bytes input;
        int expected;
    };
    const Case cases[] = {
        {"encrypt 0 bytes", Rijndael::ECB, Rijndael::Encrypt, 0, true, Encrypt, {}, 0},
        {"encrypt 16 bytes", Rijndael::ECB, Rijndael::Encrypt, 0, true, Encrypt, Bytes(16, 'x'), 32},
        {"encrypt 17 bytes", Rijndael::ECB, Rijndael::Encrypt, 0, true, Encrypt, Bytes(17, 'x'), 32},
        {"decrypt 15 bytes", Rijndael::ECB, Rijndael::Decrypt, 0, true, Decrypt, Bytes(15, 'x'), -7},
        {"decrypt 0 bytes", Rijndael::ECB, Rijndael::Decrypt, 0, true, Decrypt, {}, 0},
        {"ECB plain ends in 17", Rijndael::ECB, Rijndael::Decrypt, 0, true, Decrypt,
         encryptBlock(Rijndael::ECB, key, endsIn17), -7},
        {"ECB plain ends in 0", Rijndael::ECB, Rijndael::Decrypt, 0, true, Decrypt,
         encryptBlock(Rijndael::ECB, key, endsIn0), 16},
        {"CBC plain ends in 0", Rijndael::CBC, Rijndael::Decrypt, 0, true, Decrypt,
         encryptBlock(Rijndael::CBC, key, endsIn0, iv.data()), -7},
        {"decrypt after an encryption setup", Rijndael::ECB, Rijndael::Encrypt, 0, true, Decrypt, data, -6},
        {"encrypt after a decryption setup", Rijndael::ECB, Rijndael::Decrypt, 0, true, Encrypt, data, -5},
        {"third mode, encrypt", Rijndael::CFB1, Rijndael::Encrypt, 0, true, Encrypt, data, -1},
        {"third mode, decrypt", Rijndael::CFB1, Rijndael::Decrypt, 0, true, Decrypt, Bytes(32, 'x'), -1},
        {"setup with mode 3", 3, Rijndael::Encrypt, 0, true, Setup, {}, -1},
        {"setup with direction 2", Rijndael::ECB, 2, 0, true, Setup, {}, -2},
        {"setup with key size 3", Rijndael::ECB, Rijndael::Encrypt, 3, true, Setup, {}, -3},
        {"setup without a key", Rijndael::ECB, Rijndael::Encrypt, 0, false, Setup, {}, -4},
        {"encrypt after a failed setup", Rijndael::ECB, Rijndael::Encrypt, 3, true, Encrypt, data, -5},
        {"decrypt after a failed setup", Rijndael::ECB, Rijndael::Decrypt, 0, false, Decrypt, Bytes(32, 'x'), -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Rijndael cipher;
        // A successful setup first, so a failed one must really take the object back.
        ASSERT_EQ(cipher.setup(Rijndael::ECB, Rijndael::Encrypt, key.data(), 0, iv.data()), 0);
        const int setup = cipher.setup(c.mode, c.direction, c.withKey ? key.data() : nullptr, c.keySize, iv.data());
        Bytes out(c.input.size() + 16, 0xEE);
        switch (c.op) {
        case Setup: EXPECT_EQ(setup, c.expected); break;
        case Encrypt:
            EXPECT_EQ(cipher.encryptPadded(c.input.data(), static_cast<int>(c.input.size()), out.data()), c.expected);
            break;
        case Decrypt:
            EXPECT_EQ(cipher.decryptPadded(c.input.data(), static_cast<int>(c.input.size()), out.data()), c.expected);
            break;
        }
    }
    Rijndael fresh;
    unsigned char out[32];
    EXPECT_EQ(fresh.encryptPadded(data.data(), 16, out), -5);
    EXPECT_EQ(fresh.decryptPadded(data.data(), 16, out), -5);
}

TEST(Rijndael, FullPadBlockIsSixteenSixteens)
{
    const Bytes key(16, 7);
    const Bytes sixteens(16, 16);
    Rijndael cipher;
    ASSERT_EQ(cipher.setup(Rijndael::ECB, Rijndael::Encrypt, key.data(), 0), 0);
    Bytes out(32);
    ASSERT_EQ(cipher.encryptPadded(Bytes(16, 'x').data(), 16, out.data()), 32);
    EXPECT_EQ(Bytes(out.begin() + 16, out.end()), encryptBlock(Rijndael::ECB, key, sixteens));
}

TEST(Rijndael, CbcEqualsOpensslAndRoundTrips)
{
    ASSERT_TRUE(VelmarTest::haveProgram("openssl"));
    const std::string dir = VelmarTest::makeTempDir();
    const Bytes key = hex("000102030405060708090a0b0c0d0e0f");
    const Bytes iv = hex("f0e1d2c3b4a5968778695a4b3c2d1e0f");
    std::string plain(1000, '\0');
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<char>(i * 7 + 3);
    ASSERT_EQ(oslayer::WriteFileAtomically(dir + "/plain", plain), oslayer::ERROR_SUCCESS);
    const std::string expected = VelmarTest::runShell(
        "openssl enc -aes-128-cbc -K 000102030405060708090a0b0c0d0e0f -iv f0e1d2c3b4a5968778695a4b3c2d1e0f -in "
        + dir + "/plain");

    Rijndael cipher;
    ASSERT_EQ(cipher.setup(Rijndael::CBC, Rijndael::Encrypt, key.data(), 0, iv.data()), 0);
    Bytes encrypted(1008);
    ASSERT_EQ(cipher.encryptPadded(reinterpret_cast<const unsigned char*>(plain.data()), 1000, encrypted.data()), 1008);
    EXPECT_EQ(std::string(encrypted.begin(), encrypted.end()), expected);

    ASSERT_EQ(cipher.setup(Rijndael::CBC, Rijndael::Decrypt, key.data(), 0, iv.data()), 0);
    Bytes decrypted(1008);
    ASSERT_EQ(cipher.decryptPadded(encrypted.data(), 1008, decrypted.data()), 1000);
    EXPECT_EQ(std::string(decrypted.begin(), decrypted.begin() + 1000), plain);
}

TEST(SimpleEncryption, GoldenVectorsPinTheKeys)
{
    // Values written by one version are read by every later one: these never change.
    EXPECT_EQ(SimpleEncryption(0).encrypt("abc"), "b09a2b70ac0704121ebfa2a37eb3dcd6");
    EXPECT_EQ(SimpleEncryption(12345).encrypt("abc"), "3dfd8dc5fc3028246e980bbfeb1cc4e7");
    EXPECT_EQ(SimpleEncryption(12345).encrypt("Velmar settings value"),
              "b759834c126d5b172a8c7f399b29493e0c201086fd7816912bdf75f100c2f8b6");
}

TEST(SimpleEncryption, RoundTripsAndRefusesWhatDoesNotDecrypt)
{
    SimpleEncryption zero;
    const std::string texts[] = {"a", "abc", std::string(16, 'q'), std::string(100, 'z'), "ünïcödé"};
    for (int seed : {0, 1, -7, 12345}) {
        SimpleEncryption object(seed);
        for (const std::string& text : texts) {
            const std::string hexText = object.encrypt(text);
            EXPECT_EQ(hexText.size(), 32 * (text.size() / 16 + 1));
            EXPECT_EQ(hexText.find_first_not_of("0123456789abcdef"), std::string::npos);
            EXPECT_EQ(SimpleEncryption(seed).decrypt(hexText), text) << seed;
        }
    }
    const std::string abc = zero.encrypt("abc");
    struct Case {
        const char* label;
        std::string hexText;
        std::string expected;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"odd length: last character ignored", abc + "f", "abc"},
        {"30 hexadecimal digits", abc.substr(0, 30), ""},
        {"not hexadecimal", "zz" + abc.substr(2), ""},
        // Several blocks under another key: the blocks before the failed last one are no text.
        {"another key", SimpleEncryption(99).encrypt(std::string(40, 'k')), ""},
        {"zero byte cuts the text", zero.encrypt(std::string("ab\0cd", 5)), "ab"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zero.decrypt(c.hexText), c.expected) << c.label;
    EXPECT_EQ(zero.encrypt(""), "");
}

} // namespace
