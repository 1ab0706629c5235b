#pragma once
// The staged-update manifest "stagedupdate.json": {"stagedUpdate": {"version": V}}, indented. The
// SelfUpdate folder is writable by every account, so the file is outside input: only a regular
// file is read (a link counts as unreadable, and is never followed), and only its first 64 KiB.

#include <QByteArray>
#include <QJsonParseError>
#include <QString>

namespace Velmar {
namespace Services {

enum class StagedManifestRead { Missing, Unreadable, Read };

StagedManifestRead readStagedUpdateManifestFile(const QString& path, QByteArray& content);

QByteArray stagedUpdateManifestJson(const QString& version);
// False with the parser's error for text that is not JSON; a missing or mistyped member reads empty.
bool parseStagedUpdateManifestJson(const QByteArray& content, QString& version, QJsonParseError& error);

} // namespace Services
} // namespace Velmar
