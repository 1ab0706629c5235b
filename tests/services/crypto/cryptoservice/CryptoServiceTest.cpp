// The crypto service against the openssl command: AES, the EVP ciphers with the fixed vector,
// RSA both ways; its failure results; and AES on eight threads at once.
#include "../LogRecorder.h"
#include "helpers/TestEnvironment.h"

#include "services/crypto/CryptoService.h"
#include "services/crypto/Sha256Stream.h"

#include "oslayer/AtomicFile.h"

#include <QBuffer>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>

#include <thread>
#include <vector>

using Velmar::Services::CryptoService;

namespace {

QByteArray pattern(int size, int salt = 0)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 31 + salt * 17 + 5) & 0xFF);
    return data;
}

class CryptoServiceTest : public ::testing::Test {
protected:
    void SetUp() override { mDir = VelmarTest::makeTempDir(); }

    std::string write(const std::string& name, const QByteArray& data)
    {
        const std::string path = mDir + "/" + name;
        EXPECT_EQ(oslayer::WriteFileAtomically(path, data.toStdString()), oslayer::ERROR_SUCCESS);
        return path;
    }

    QByteArray openssl(const std::string& arguments, const QByteArray& input)
    {
        int rc = -1;
        const std::string out = VelmarTest::runShell("openssl " + arguments + " -in " + write("in", input), &rc);
        EXPECT_EQ(rc, 0) << arguments;
        return QByteArray::fromStdString(out);
    }

    std::string mDir;
};

TEST_F(CryptoServiceTest, EncryptAesEqualsOpensslEcb)
{
    // Keys longer than the cipher's: only the first 16 or 32 bytes count.
    const QByteArray key = pattern(40, 9);
    for (auto [cipher, name, keySize] : {std::tuple(CryptoService::AES128, "aes-128-ecb", 16),
                                         std::tuple(CryptoService::AES256, "aes-256-ecb", 32)}) {
        for (int size : {1, 16, 17, 1000}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(size));
            const QByteArray data = pattern(size);
            QByteArray out("kept:");
            ASSERT_TRUE(CryptoService::encryptAES(out, data, key, cipher));
            EXPECT_EQ(out, "kept:" + openssl(std::string("enc -") + name + " -K " + key.left(keySize).toHex().toStdString(), data));

            QByteArray plain("cleared");
            ASSERT_TRUE(CryptoService::decryptAES(plain, out.mid(5), key.left(keySize), cipher));
            EXPECT_EQ(plain, data);
        }
    }
}

TEST_F(CryptoServiceTest, AesFailures)
{
    const QByteArray key = pattern(16, 1);
    QByteArray block; // one ECB block whose plain text ends in `last`
    const auto blockEndingIn = [&](char last) {
        QByteArray plain(16, 'p');
        plain[15] = last;
        QByteArray out;
        CryptoService::encryptAES(out, plain, key, CryptoService::AES128);
        return out.left(16);
    };
    struct Case {
        const char* label;
        QByteArray data;
        QByteArray key;
        bool ok;
        int outSize;
    };
    const Case decryptCases[] = {
        {"20 bytes", pattern(20), key, false, 0},
        {"plain ends in 17", blockEndingIn(17), key, false, 0},
        {"plain ends in 0", blockEndingIn(0), key, true, 16},
        {"empty", {}, key, false, 0},
        {"short key", blockEndingIn(1), key.left(15), false, 0},
    };
    for (const Case& c : decryptCases) {
        QByteArray out("stale");
        EXPECT_EQ(CryptoService::decryptAES(out, c.data, c.key, CryptoService::AES128), c.ok) << c.label;
        EXPECT_EQ(out.size(), c.label == std::string("empty") ? 5 : c.outSize) << c.label;
    }
    QByteArray out("unchanged");
    EXPECT_FALSE(CryptoService::encryptAES(out, {}, key, CryptoService::AES128));
    EXPECT_FALSE(CryptoService::encryptAES(out, "data", pattern(31), CryptoService::AES256));
    EXPECT_EQ(out, "unchanged");
}

TEST_F(CryptoServiceTest, EvpEqualsOpensslWithTheFixedVector)
{
    const QByteArray key = pattern(8, 3); // the length of the machine hash
    const char* names[2][4] = {{"rc2-cbc", "rc2-ecb", "rc2-cfb", "rc2-ofb"},
                               {"bf-cbc", "bf-ecb", "bf-cfb", "bf-ofb"}};
    for (int cipher = 0; cipher < 2; ++cipher)
        for (int mode = 0; mode < 4; ++mode) {
            const auto c = static_cast<CryptoService::EVPCipher>(cipher);
            const auto m = static_cast<CryptoService::EVPCipherMode>(mode);
            const QByteArray padded = CryptoService::padKeyFor(key, c, m);
            ASSERT_EQ(padded, key + key) << names[cipher][mode];
            std::string arguments = std::string("enc -") + names[cipher][mode]
                                    + " -provider legacy -provider default -K " + padded.toHex().toStdString();
            // The first bytes of the vector block: stored values depend on them.
            if (m != CryptoService::ECB)
                arguments += " -iv 59042684051316f3";
            for (int size : {0, 10, 1025, 5000}) {
                SCOPED_TRACE(std::string(names[cipher][mode]) + " " + std::to_string(size));
                const QByteArray data = pattern(size, cipher + mode);
                QByteArray out;
                ASSERT_TRUE(CryptoService::encryptEVP(out, data, key, c, m));
                EXPECT_EQ(out, openssl(arguments, data));
                QByteArray plain;
                EXPECT_TRUE(CryptoService::decryptEVP(plain, out, key, c, m));
                EXPECT_EQ(plain, data);
            }
        }
    QByteArray out;
    ASSERT_TRUE(CryptoService::encryptEVP(out, pattern(10), key, CryptoService::Blowfish, CryptoService::CBC));
    EXPECT_EQ(out.size(), 16);
    out.clear();
    ASSERT_TRUE(CryptoService::encryptEVP(out, pattern(10), key, CryptoService::Blowfish, CryptoService::OFB));
    EXPECT_EQ(out.size(), 10);
    out.clear();
    EXPECT_FALSE(CryptoService::decryptEVP(out, {}, key, CryptoService::Blowfish, CryptoService::CBC));
}

TEST_F(CryptoServiceTest, EvpKeysAndFailures)
{
    EXPECT_EQ(CryptoService::keyLengthFor(CryptoService::Blowfish, CryptoService::CBC), 16);
    EXPECT_EQ(CryptoService::keyLengthFor(CryptoService::RC2, CryptoService::OFB), 16);
    EXPECT_EQ(CryptoService::padKeyFor(pattern(20), CryptoService::Blowfish, CryptoService::CBC), pattern(16));

    // An empty key cannot be stretched: every use of it fails instead of looping.
    EXPECT_TRUE(CryptoService::padKeyFor({}, CryptoService::Blowfish, CryptoService::CBC).isEmpty());
    QByteArray out;
    EXPECT_FALSE(CryptoService::encryptEVP(out, "data", {}, CryptoService::Blowfish, CryptoService::CBC));
    EXPECT_FALSE(CryptoService::decryptEVP(out, pattern(16), {}, CryptoService::Blowfish, CryptoService::CBC));

    // A wrong key fails at the last block; the blocks before it are already out.
    QByteArray cipherText;
    ASSERT_TRUE(CryptoService::encryptEVP(cipherText, pattern(20), "right key", CryptoService::Blowfish, CryptoService::CBC));
    out.clear();
    EXPECT_FALSE(CryptoService::decryptEVP(out, cipherText, "wrong key", CryptoService::Blowfish, CryptoService::CBC));
    EXPECT_EQ(out.size(), 16);
    EXPECT_FALSE(CryptoService::sslError().isEmpty());
}

TEST_F(CryptoServiceTest, RsaAgreesWithOpenssl)
{
    const std::string key = mDir + "/key.pem";
    const std::string pub = mDir + "/pub.pem";
    const std::string cert = mDir + "/cert.pem";
    int rc = -1;
    VelmarTest::runShell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + key
                             + " 2>/dev/null && openssl pkey -in " + key + " -pubout -out " + pub
                             + " && openssl req -x509 -new -key " + key + " -subj /CN=rsa -days 2 -out "
                             + cert + " 2>/dev/null",
                         &rc);
    ASSERT_EQ(rc, 0);
    std::string pem;
    ASSERT_EQ(oslayer::ReadWholeFile(pub, pem), oslayer::ERROR_SUCCESS);
    const QByteArray publicKey = QByteArray::fromStdString(pem);

    QByteArray out;
    ASSERT_EQ(CryptoService::encryptAsymmetricRSA(out, "tag block", publicKey), 128);
    EXPECT_EQ(out.size(), 128);
    EXPECT_EQ(openssl("pkeyutl -decrypt -pkeyopt rsa_padding_mode:pkcs1 -inkey " + key, out),
              QByteArray("tag block", 10));
    EXPECT_EQ(CryptoService::encryptAsymmetricRSA(out, pattern(116, 1).replace('\0', 'x'), publicKey), 128);
    EXPECT_EQ(CryptoService::encryptAsymmetricRSA(out, QByteArray(117, 'x'), publicKey), -1);
    QByteArray untouched("untouched");
    EXPECT_EQ(CryptoService::encryptAsymmetricRSA(untouched, "data", "not a key"), -1);
    EXPECT_EQ(untouched, "untouched");

    std::string certificate;
    ASSERT_EQ(oslayer::ReadWholeFile(cert, certificate), oslayer::ERROR_SUCCESS);
    const QByteArray signedData = openssl("pkeyutl -sign -inkey " + key, "signed by the private key");
    QByteArray recovered("prefix:");
    ASSERT_TRUE(CryptoService::decryptPublic(recovered, signedData, QByteArray::fromStdString(certificate)));
    EXPECT_EQ(recovered, "prefix:signed by the private key");

    LogRecorder log;
    QByteArray kept("kept");
    EXPECT_FALSE(CryptoService::decryptPublic(kept, signedData, {}));
    EXPECT_FALSE(CryptoService::decryptPublic(kept, signedData, "garbage"));
    EXPECT_FALSE(CryptoService::decryptPublic(kept, pattern(128), QByteArray::fromStdString(certificate)));
    EXPECT_EQ(kept, "kept");
    const auto entries = log.take();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].second, "Could not read certificate");
    EXPECT_EQ(entries[1].second, "Could not parse certificate");
    EXPECT_EQ(entries[0].first, Velmar::Services::LogError);
}

TEST_F(CryptoServiceTest, EightThreadsWithTheirOwnKeysAllRoundTrip)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &failures] {
            const QByteArray key = pattern(32, t + 1);
            const auto cipher = t % 2 ? CryptoService::AES256 : CryptoService::AES128;
            for (int round = 0; round < kRounds; ++round) {
                const QByteArray data = pattern(1 + (round * 13 + t) % 200, t);
                QByteArray encrypted;
                QByteArray decrypted;
                if (!CryptoService::encryptAES(encrypted, data, key, cipher)
                    || !CryptoService::decryptAES(decrypted, encrypted, key, cipher) || decrypted != data)
                    ++failures[static_cast<size_t>(t)];
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

} // namespace

// The stream's digest is the standard SHA-256 of everything added, however the bytes are cut
// into pieces and whether they come from memory or a device.
TEST(Sha256Stream, DigestsTheStandardVectorsInAnyPieces)
{
    struct Case {
        QByteArray message;
        const char* hex;
    };
    const Case cases[] = {
        {QByteArray(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {QByteArray("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {QByteArray(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        for (const int piece : {1, 63, 64, 65, 4096}) {
            Velmar::Services::Sha256Stream stream;
            for (int at = 0; at < c.message.size(); at += piece)
                stream.addData(c.message.constData() + at, static_cast<size_t>(std::min(piece, c.message.size() - at)));
            EXPECT_EQ(stream.result().toHex(), QByteArray(c.hex)) << c.message.size() << " bytes in pieces of " << piece;
        }
        QBuffer device;
        device.setData(c.message);
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        Velmar::Services::Sha256Stream stream;
        ASSERT_TRUE(stream.addData(device));
        EXPECT_EQ(stream.result().toHex(), QByteArray(c.hex)) << c.message.size() << " bytes from a device";
    }
}

TEST(Sha256Stream, ADeviceThatFailsToReadGivesNoDigest)
{
    QFile closed(QStringLiteral("/nonexistent/file"));
    Velmar::Services::Sha256Stream stream;
    EXPECT_FALSE(stream.addData(closed));
}
