#include "services/rest/UserAgent.h"

#include "services/common/VersionInfo.h"
#include "services/platform/ExecutablePath.h"
#include "services/platform/PlatformServiceSystem.h"

namespace Velmar {
namespace Services {

namespace {

const char kProductToken[] = "Yarro Download Manager ";

// The setup program and the privileged service link the same library but carry their own
// versions: the program's version resource says which one runs. A program without one (a test)
// reports the version the library was built for.
QString programVersionText()
{
    Velmar::VersionInfo fileVersion;
    Velmar::VersionInfo productVersion;
    if (PlatformService::getPluginVersionInfo(PlatformService::executableFilePath(), fileVersion,
                                              productVersion))
        return productVersion.ToStr(Velmar::VersionInfo::FourParts);
    return PlatformService::currentClientVersion().ToStr(Velmar::VersionInfo::FourParts);
}

const QString& versionText()
{
    static const QString text = programVersionText();
    return text;
}

QString productSuffix()
{
    return QStringLiteral("Velmar/") + versionText();
}

} // namespace

// Filled before main(); the accessors below go through userAgentHeader() all the same, so that
// a caller in another file's static initialisation never meets an empty text.
const QString UserAgent::mUserAgentHeader = userAgentHeader();
const QString UserAgent::mUserAgentTitle = QStringLiteral("User-Agent");

QByteArray UserAgent::headerAsBA()
{
    return userAgentHeader().toLatin1();
}

QString UserAgent::headerAsQString()
{
    return userAgentHeader();
}

std::string UserAgent::headerAsStdStr()
{
    return userAgentHeader().toStdString();
}

std::wstring UserAgent::headerAsStdWStr()
{
    return userAgentHeader().toStdWString();
}

QByteArray UserAgent::title()
{
    return QByteArrayLiteral("User-Agent");
}

std::string UserAgent::titleAsStdStr()
{
    return title().toStdString();
}

std::string UserAgent::userAgentHeaderAsStdStr()
{
    return titleAsStdStr() + ": " + headerAsStdStr();
}

QString userAgentHeader()
{
    static const QString header =
        QStringLiteral("Mozilla/5.0 ") + QLatin1String(kProductToken) + productSuffix();
    return header;
}

QString userAgentHeaderAdditional(QString prefix)
{
    // Built per call: a text kept from the first caller would hand its prefix to every other.
    return prefix + QLatin1Char(' ') + QLatin1String(kProductToken) + productSuffix();
}

QString userAgentHeaderNoMozilla()
{
    return QLatin1String(kProductToken);
}

} // namespace Services
} // namespace Velmar
