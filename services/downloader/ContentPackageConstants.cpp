#include "services/downloader/ContentPackageConstants.h"

namespace Velmar {
namespace Downloader {

std::mutex gPatchBuilderFactoryLock;

namespace {

const QString kStateNames[] = {
    QStringLiteral("ContentProtocolUnknown"),    QStringLiteral("ContentProtocolInitializing"),
    QStringLiteral("ContentProtocolInitialized"), QStringLiteral("ContentProtocolStarting"),
    QStringLiteral("ContentProtocolResuming"),   QStringLiteral("ContentProtocolRunning"),
    QStringLiteral("ContentProtocolPausing"),    QStringLiteral("ContentProtocolPaused"),
    QStringLiteral("ContentProtocolCanceling"),  QStringLiteral("ContentProtocolCanceled"),
    QStringLiteral("ContentProtocolFinished"),   QStringLiteral("ContentProtocolError"),
    QStringLiteral("Unrecognized State"),
};
constexpr int kStateCount = 12;

} // namespace

const QString& contentProtocolStateName(int state)
{
    return kStateNames[(state >= 0 && state < kStateCount) ? state : kStateCount];
}

QString unpackStreamRoot(const QString& root)
{
    if (root.endsWith(QLatin1Char('/')) || root.endsWith(QLatin1Char('\\')))
        return root;
    return root + QLatin1Char('/');
}

} // namespace Downloader
} // namespace Velmar
