#pragma once
// The small JSON state files of the SelfUpdate folder ("selfupdate.json", "stagedupdate.json").
// Every account may write that folder, so a state file is taken as outside input: only a regular
// file is read (a link or a pipe put at its name counts as unreadable), and only its first 64 KiB,
// which is far more than an honest file holds. A file is replaced as a whole, so a run that is
// killed while writing never leaves it empty.

#include <QByteArray>
#include <QJsonParseError>
#include <QString>

#include <cstdint>

namespace Velmar {
namespace Services {

enum class StateFileRead { Missing, Unreadable, Read };

// Whether anything (a link included, which is never followed) stands at `path`.
bool selfUpdateEntryPresent(const QString& path);

StateFileRead readSelfUpdateStateFile(const QString& path, QByteArray& content);

// ERROR_SUCCESS, or the Windows error of the failed replace.
std::uint32_t replaceSelfUpdateStateFile(const QString& path, const QByteArray& content);

// The two files' texts, indented JSON, and their readers: false with the parser's error for text
// that is not JSON; a missing member reads as empty (or 0).
QByteArray stagedUpdateManifestText(const QString& version);
bool parseStagedUpdateManifest(const QByteArray& content, QString& version, QJsonParseError& error);
QByteArray circuitBreakerText(const QString& version, int attempts);
bool parseCircuitBreaker(const QByteArray& content, QString& version, int& attempts, QJsonParseError& error);

// Whether a replace failed while writing the content rather than while opening the file.
bool isStateFileWriteFailure(std::uint32_t error);

} // namespace Services
} // namespace Velmar
