#include "services/log/LoggerFilter.h"

#include "services/log/Logger.h"

#include <QStringList>

#include <algorithm>

namespace Velmar {
namespace Services {

namespace {

bool holdsSecret(const QString& piece)
{
    return piece.contains(QLatin1String("token"), Qt::CaseInsensitive)
        || piece.contains(QLatin1String("persona"), Qt::CaseInsensitive);
}

QStringList publicPieces(const QString& cmdLine)
{
    QStringList pieces = cmdLine.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    pieces.erase(std::remove_if(pieces.begin(), pieces.end(), holdsSecret), pieces.end());
    return pieces;
}

} // namespace

QString LoggerFilter::WithoutSecretPieces(const QString& cmdLine)
{
    return publicPieces(cmdLine).join(QLatin1Char(' '));
}

void LoggerFilter::DumpCommandLineToLog(const char* header, const QString& cmdLine)
{
    const QString headerText = QString::fromUtf8(header);

    // 1. Split at every single space, keeping empty pieces, and drop the secret pieces first:
    //    the Debug line below must not carry them either.
    const QStringList pieces = publicPieces(cmdLine);

    // 2. The whole (filtered) line, reaching the file only while Debug output is on.
    LOG_DEBUG << "debug header=\"" << headerText << "\" cmdLine=\""
              << pieces.join(QLatin1Char(' ')) << "\"";

    // 3. One "<header>: <piece> " per remaining piece.
    QString listed;
    for (const QString& piece : pieces)
        listed += QStringLiteral("%1: %2 ").arg(headerText, piece);
    LOG_EVENT << listed;
}

} // namespace Services
} // namespace Velmar
