#include "DynConfigTestSupport.h"

#include "SettingsTestSupport.h"
#include "services/platform/PlatformServiceFolders.h"
#include "services/restrictedaccessmode/RestrictedAccessModeService.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"
#include "helpers/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Velmar::Services;

namespace DynConfigTest {

const char* const kOpensslKeyHex = "426eeb4f35b86cbc7d7159f61dde6426";

QByteArray document(const QList<QPair<QString, QString>>& urls, const QString& records)
{
    QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VelmarConfig>\n");
    text += records;
    text += QStringLiteral("<ConnectionURLs><URLs>\n");
    for (const auto& url : urls)
        text += QStringLiteral("<URL name=\"%1\" value=\"%2\"/>\n").arg(url.first, url.second.toHtmlEscaped());
    text += QStringLiteral("</URLs></ConnectionURLs>\n</VelmarConfig>\n");
    return text.toUtf8();
}

QByteArray encrypted(const QByteArray& xml, bool oneLine)
{
    const QString plain = SettingsTest::machineRoot() + QStringLiteral("/plain-input.xml");
    writeFile(plain, xml);
    int exitCode = -1;
    const std::string out = VelmarTest::runShell(std::string("openssl enc -aes-128-ecb -K ") + kOpensslKeyHex
                                                     + " -base64" + (oneLine ? " -A" : "") + " < '"
                                                     + plain.toStdString() + "'",
                                                 &exitCode);
    EXPECT_EQ(exitCode, 0);
    return QByteArray::fromStdString(out);
}

void prepareMachine(const QString& environment)
{
    SettingsManager::init(QString());
    RestrictedAccessModeService::createRestrictedAccessModeClient();
    SETTING_EnvironmentName.updateDefaultValue(Variant(environment));
}

QString configurationFile(const QString& fileName)
{
    const QString folder = PlatformService::pathToConfigurationFile();
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + fileName;
}

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(content), content.size());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace DynConfigTest
