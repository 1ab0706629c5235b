#pragma once
// The bytes of an offline login cache file: the user record in its stream layout, sealed with a
// keyed hash and enciphered with the cache key. Kept apart from the file and settings handling so
// that the reader can be checked on any bytes.
//
// Layout of the plain bytes (QDataStream, Qt 4.6 format, big-endian):
//   qint32 version (1), quint64 userId, QString yarroId, QString country, bool underage,
//   quint64 personaId, QString dob, QByteArray seal
// The seal is HMAC-SHA-256 over everything before it, under a key derived from the cache key.
// Files of earlier writers end after dob and are read as well: the file is private to its account
// and the cache key comes from that account's own store, so no other account can read or forge
// one. A seal that is there must match.

#include <QByteArray>

namespace Velmar {
namespace Services {

class User;

namespace Session {

enum class OfflineRecordStatus {
    Sealed,      // read, and the seal matched
    Unsealed,    // read, well formed but without a seal (as earlier writers made it)
    BadVersion,  // the version field is not 1 (or the bytes end before it)
    Malformed,   // a field runs past the end, or bytes follow the seal
    BadSeal,     // the seal does not match: damaged or altered
};

inline bool isReadable(OfflineRecordStatus status)
{
    return status == OfflineRecordStatus::Sealed || status == OfflineRecordStatus::Unsealed;
}

// The plain bytes of `user`'s record, sealed under `cacheKey`.
QByteArray encodeOfflineLoginRecord(const User& user, const QByteArray& cacheKey);

// Reads plain bytes. The seal is checked before `user` is touched; only a readable status fills
// userId, yarroId, country, underage, personaId and dob.
OfflineRecordStatus decodeOfflineLoginRecord(const QByteArray& plain, const QByteArray& cacheKey,
                                             User& user);

// The enciphered file contents (AES-256 under `aesKey`); empty when the cipher fails.
QByteArray sealOfflineLoginFile(const User& user, const QByteArray& aesKey);

// Deciphers `file` with `aesKey` and, when that fails, as a Blowfish file of earlier writers with
// `blowfishKey`, then reads the record.
OfflineRecordStatus openOfflineLoginFile(const QByteArray& file, const QByteArray& aesKey,
                                         const QByteArray& blowfishKey, User& user);

} // namespace Session
} // namespace Services
} // namespace Velmar
