#include "ThinSetup/util/ThinSetupLocalHostServiceConfig.h"

#include "LocalHost/LocalHostServer.h"
#include "LocalHost/LocalHostServiceHandler.h"
#include "ThinSetup/services/GetEulaService.h"
#include "ThinSetup/services/GetWebSocketAddressService.h"
#include "ThinSetup/services/MainPageService.h"
#include "ThinSetup/util/RequesterAccess.h"
#include "ThinSetup/util/ThinSetupArgsParser.h"

#include <QDir>
#include <QFileInfo>

namespace Velmar {
namespace ThinSetup {
namespace LocalHost {

namespace {

const QString kPagePrefix = QStringLiteral("/static/thinsetup");

} // namespace

ThinSetupLocalHostServiceConfig::ThinSetupLocalHostServiceConfig(VelmarInstallDetails* installDetails,
                                                                 ThinSetupArgsParser* switches,
                                                                 IThinSetupController* flow)
    : m_installDetails(installDetails), m_switches(switches), m_flow(flow)
{
}

QStringList ThinSetupLocalHostServiceConfig::searchRoots() const
{
    QStringList roots;
    const QString brandingFile = m_switches ? m_switches->value(ThinSetupArgsParser::kSetupConfig) : QString();
    // Root's copy serves nothing for another account from a folder that account named.
    if (!brandingFile.isEmpty() && !actsForAnotherAccount())
        roots << QDir::toNativeSeparators(QFileInfo(brandingFile).absolutePath()) + QDir::separator();
    roots << QStringLiteral(":/Resources/html");
    return roots;
}

bool ThinSetupLocalHostServiceConfig::registerServices(Velmar::Sdk::LocalHost::LocalHostServiceHandler* handler)
{
    Velmar::Sdk::LocalHost::registerService(kPagePrefix + QStringLiteral("($|/.*)"),
                                            new MainPageService(handler, kPagePrefix, searchRoots()));
    Velmar::Sdk::LocalHost::registerService(QStringLiteral("/getWebSocketAddress"),
                                            new GetWebSocketAddressService(handler));
    Velmar::Sdk::LocalHost::registerService(QStringLiteral("/getEula"), new GetEulaService(handler, m_flow));
    return true;
}

} // namespace LocalHost
} // namespace ThinSetup
} // namespace Velmar
