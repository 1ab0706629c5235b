#pragma once

#include <QString>

namespace Velmar {
namespace Services {
namespace LoggerFilter {

// Logs a command line, one "<header>: <piece> " per space-separated piece, with every piece that
// holds "token" or "persona" left out of everything it writes.
void DumpCommandLineToLog(const char* header, const QString& cmdLine);

// The command line without the pieces that DumpCommandLineToLog leaves out, joined by spaces.
QString WithoutSecretPieces(const QString& cmdLine);

} // namespace LoggerFilter
} // namespace Services
} // namespace Velmar
