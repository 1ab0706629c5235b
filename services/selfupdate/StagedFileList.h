#pragma once
// The SHA-256 list of the files an unpack staged, kept where no other account can change it.
//
// Every account may write the Staged folder and its CRC map, so neither tells the elevated copy
// what the package held. The account whose run unpacked the package keeps the list of the
// package's files in its own profile (folder 0700, file 0600); its elevation names that list and
// its digest on the elevated copy's command line, which no other account can change. The elevated
// copy takes a list only so pinned, or from the profile of the account it runs as, and checks every
// file it copies against it.

#include "oslayer/UniqueFd.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>

#include <sys/types.h>

namespace Velmar {
namespace Services {
namespace StagedFileList {

// The list's key of a staged file: lower-cased, "/"-separated (as the CRC map's keys).
QString key(const QString& relative);

// The list in the running account's own profile.
QString ownPath();

// Writes the list of `files` (staged name → SHA-256 of its content) to ownPath(); false, with the
// reason logged, when it cannot.
bool save(const QMap<QString, QByteArray>& files);

// "<SHA-256 of the list in hexadecimal>:<path>" for the elevated copy's command line; empty when
// this account has no list.
QString argument();

// The list the elevated copy may trust: the one `argument` names when its digest matches and it
// is the requesting account's own (its list's place in its own profile, reached without a link,
// its own regular file in a folder of its alone; the account a launcher names, when one does), or
// without an argument the one in the running account's own profile. False, with `why`, when there
// is none such.
bool loadTrusted(const QString& argument, QHash<QString, QByteArray>& hashes, QString& why);

// The whole regular file open as `fd` (held by its owner), with its owner and mode; false when it
// is no such file or larger than any list.
bool readOpened(const oslayer::UniqueFd& fd, QByteArray& text, uid_t& owner, mode_t& mode);

// Reads a list's text, one "<SHA-256 in hexadecimal> <key>" line per file, into `hashes`; false
// when a line is not such.
bool parse(const QByteArray& text, QHash<QString, QByteArray>& hashes);

// The list's digest of a link whose text is `target` (hexadecimal): a link is made in the install
// folder only when the list holds it so, as a file only when the list holds its bytes' digest.
QByteArray linkDigest(const QString& target);

} // namespace StagedFileList
} // namespace Services
} // namespace Velmar
