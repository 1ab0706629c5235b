#pragma once
// The list of a package's files that the maker signed, shipped in the package itself.
//
// A package carries, at its top level, a first line "version <the package's version>" and then the
// SHA-256 of each of its files in the form of the staged files' list (StagedFileList.h), followed
// by the maker's embedded code signature over that text (oslayer/EmbeddedSignature.h). Whoever
// stages the package cannot change a file it names, or the release it names, without the signature
// failing, so the elevated copy takes what the list states as the maker's word on every file: a
// program or library must match its digest there as well as carry its own signature, so a signed
// program staged under another file's name, or taken from another package, is refused; and the
// version ties the files to one release, which the elevated copy weighs against what it installs.

#include <QByteArray>
#include <QHash>
#include <QString>

namespace Velmar {
namespace Services {
namespace PackageFileList {

// The list's name at the top of the package.
extern const char* const kFileName;

// The list's first line, naming the package's version.
QByteArray versionLine(const QString& version);

// Reads the list in the folder held open as `folder` (never through a link, never waiting on a
// pipe), into memory of this process's own, and checks its signature there: the list's digests by
// key (StagedFileList::key), the list itself among them with the digest of its signed bytes, and
// the version it names. False, with `why`, when it is missing, not a regular file, not signed by
// the maker, names no version or is not readable.
bool load(int folder, QHash<QString, QByteArray>& hashes, QString& version, QString& why);

} // namespace PackageFileList
} // namespace Services
} // namespace Velmar
