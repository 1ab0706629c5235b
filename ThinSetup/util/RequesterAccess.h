#pragma once
// What a copy of the setup takes from the account it runs for. A copy of root that a launcher
// (sudo, pkexec) or the service started for another account acts for that account: a file its
// command line names is opened with that account's rights, and nothing of that account's desktop
// (its display, its display's cookie file) is taken, since the account chose both. Any other copy
// runs on its own choices: its own account's, or root's for root.

#include <QByteArray>
#include <QString>

namespace Velmar {
namespace ThinSetup {

// Whether this copy is root's, started for another account (oslayer::RequestingAccount).
bool actsForAnotherAccount();

enum class RequesterFileRead { Read, Missing, Refused };

// The whole file at `path`, at most `maxBytes` of it. A copy that acts for another account opens
// it as that account: every folder from "/" entered without a link, a regular file only (a FIFO
// or a device is refused before any open that could wait), and a file over `maxBytes` is refused;
// so root reads for the account nothing it could not read itself. Any other copy reads the path
// as given. `why` says what was missing or refused, for the log.
RequesterFileRead readFileForRequester(const QString& path, qint64 maxBytes, QByteArray& content, QString& why);

// Whether `path` names a file this copy would read for its requester as above (for another
// account: a regular file that account may open, reached without a link; else any existing file).
bool requesterFileExists(const QString& path);

} // namespace ThinSetup
} // namespace Velmar
