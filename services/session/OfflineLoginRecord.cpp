#include "services/session/OfflineLoginRecord.h"

#include "services/crypto/CryptoService.h"
#include "services/session/User.h"

#include <QDataStream>
#include <QIODevice>
#include <QMessageAuthenticationCode>

#include <openssl/crypto.h>

namespace Velmar {
namespace Services {
namespace Session {

namespace {

const qint32 kFormatVersion = 1;
const int kSealSize = 32;

// The seal has its own key, so that the cipher key is never used for two purposes.
QByteArray sealKey(const QByteArray& cacheKey)
{
    return QMessageAuthenticationCode::hash(QByteArrayLiteral("Velmar offline login cache seal"),
                                            cacheKey, QCryptographicHash::Sha256);
}

QByteArray sealOf(const QByteArray& sealed, const QByteArray& cacheKey)
{
    return QMessageAuthenticationCode::hash(sealed, sealKey(cacheKey), QCryptographicHash::Sha256);
}

// Big-endian reads over the plain bytes that never run past their end: a length field is
// checked against the bytes left before anything is allocated for it.
class RecordReader {
public:
    explicit RecordReader(const QByteArray& bytes) : mData(bytes.constData()), mSize(bytes.size()) {}

    int offset() const { return mOffset; }
    bool atEnd() const { return mOffset == mSize; }

    bool readUInt(int width, quint64& value)
    {
        if (mSize - mOffset < width)
            return false;
        value = 0;
        for (int i = 0; i < width; ++i)
            value = (value << 8) | static_cast<unsigned char>(mData[mOffset + i]);
        mOffset += width;
        return true;
    }

    bool readBool(bool& value)
    {
        quint64 byte = 0;
        if (!readUInt(1, byte))
            return false;
        value = byte != 0;
        return true;
    }

    // A null text (length 0xFFFFFFFF) reads as an empty one.
    bool readString(QString& value)
    {
        const char* bytes = nullptr;
        int length = 0;
        if (!readBlock(bytes, length) || length % 2 != 0)
            return false;
        value.resize(length / 2);
        for (int i = 0; i < length / 2; ++i)
            value[i] = QChar(static_cast<ushort>((static_cast<unsigned char>(bytes[2 * i]) << 8)
                                                 | static_cast<unsigned char>(bytes[2 * i + 1])));
        return true;
    }

    bool readBytes(QByteArray& value)
    {
        const char* bytes = nullptr;
        int length = 0;
        if (!readBlock(bytes, length))
            return false;
        value = QByteArray(bytes, length);
        return true;
    }

private:
    bool readBlock(const char*& bytes, int& length)
    {
        quint64 declared = 0;
        if (!readUInt(4, declared))
            return false;
        if (declared == 0xFFFFFFFFu)
            declared = 0;
        if (declared > static_cast<quint64>(mSize - mOffset))
            return false;
        bytes = mData + mOffset;
        length = static_cast<int>(declared);
        mOffset += length;
        return true;
    }

    const char* mData;
    int mSize;
    int mOffset = 0;
};

} // namespace

QByteArray encodeOfflineLoginRecord(const User& user, const QByteArray& cacheKey)
{
    QByteArray plain;
    QDataStream stream(&plain, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_4_6);
    stream << kFormatVersion << static_cast<quint64>(user.userId) << user.yarroId << user.country
           << user.underage << static_cast<quint64>(user.personaId) << user.dob;
    stream << sealOf(plain, cacheKey);
    return plain;
}

OfflineRecordStatus decodeOfflineLoginRecord(const QByteArray& plain, const QByteArray& cacheKey,
                                             User& user)
{
    RecordReader reader(plain);
    quint64 version = 0;
    if (!reader.readUInt(4, version) || static_cast<qint32>(version) != kFormatVersion)
        return OfflineRecordStatus::BadVersion;

    quint64 userId = 0;
    quint64 personaId = 0;
    QString yarroId;
    QString country;
    QString dob;
    bool underage = true;
    if (!reader.readUInt(8, userId) || !reader.readString(yarroId) || !reader.readString(country)
        || !reader.readBool(underage) || !reader.readUInt(8, personaId) || !reader.readString(dob))
        return OfflineRecordStatus::Malformed;

    const bool sealed = !reader.atEnd();
    if (sealed) {
        const int sealedLength = reader.offset();
        QByteArray seal;
        if (!reader.readBytes(seal) || !reader.atEnd())
            return OfflineRecordStatus::Malformed;
        const QByteArray expected = sealOf(plain.left(sealedLength), cacheKey);
        if (seal.size() != kSealSize || CRYPTO_memcmp(seal.constData(), expected.constData(), kSealSize) != 0)
            return OfflineRecordStatus::BadSeal;
    }

    user.userId = static_cast<qint64>(userId);
    user.yarroId = yarroId;
    user.country = country;
    user.underage = underage;
    user.personaId = static_cast<qint64>(personaId);
    user.dob = dob;
    return sealed ? OfflineRecordStatus::Sealed : OfflineRecordStatus::Unsealed;
}

QByteArray sealOfflineLoginFile(const User& user, const QByteArray& aesKey)
{
    QByteArray file;
    if (!CryptoService::encryptAES(file, encodeOfflineLoginRecord(user, aesKey), aesKey, CryptoService::AES256))
        file.clear();
    return file;
}

OfflineRecordStatus openOfflineLoginFile(const QByteArray& file, const QByteArray& aesKey,
                                         const QByteArray& blowfishKey, User& user)
{
    QByteArray plain;
    if (!CryptoService::decryptAES(plain, file, aesKey, CryptoService::AES256)) {
        // Whatever part of an older file deciphers is handed on; the version check judges it.
        plain.clear();
        CryptoService::decryptEVP(plain, file, blowfishKey, CryptoService::Blowfish, CryptoService::CBC);
    }
    return decodeOfflineLoginRecord(plain, aesKey, user);
}

} // namespace Session
} // namespace Services
} // namespace Velmar
