#pragma once
// The offline login cache: after an online login, the parts of the user record that an offline
// start needs, in a file per user enciphered with a key bound to the offline key and the machine,
// and two settings that lead from the offline key to the user and back. Both live in the
// account's own profile (the file owner-only, the settings under the account's random key), so
// no other account of the machine reads the key or replaces the record.

#include <QByteArray>
#include <QString>

namespace Velmar {
namespace Services {

class Authentication2;

namespace Session {

// The cache folder in the account's local application data (created owner-only with its parents
// when asked) followed by `fileNameHash` ".olc".
// Empty, with an error logged, when the environment name would lead out of the application's
// data folder.
QString offlineLoginCacheFilePath(const QString& fileNameHash, bool createFolder);

// The cipher key of the cache: SHA-256 (`aes`) or SHA-1 of the offline key followed by the
// machine hash text. Computed for each use and never kept.
QByteArray offlineLoginCacheKey(const QByteArray& offlineKey, bool aes);

// The user's public id, with "Int" outside production, in lower case: what names the file and
// the settings.
QString offlineLoginCanonicalUserId(const QString& yarroId);

// Writes the cache of `login`'s user, replacing the old file in one step, and links the key to
// the user. False when nothing was written.
bool storeOfflineLoginInfo(const QByteArray& offlineKey, const Authentication2& login);

// Fills `login`'s user record from the cache of `userId`. False when there is no readable,
// unaltered cache for that user and key.
bool retrieveOfflineLoginInfo(const QString& userId, const QByteArray& offlineKey, Authentication2& login);

void addOfflineLoginSettings(const QString& userId, const QByteArray& offlineKey);
void removeOfflineLoginSettings(const QString& userId);

// The user that `offlineKey` names (the key-to-user setting), as stored.
QString offlineLoginUserForKey(const QString& offlineKey);

} // namespace Session
} // namespace Services
} // namespace Velmar
