#include "ThinSetup/util/ThinSetupContainers.h"

#include "ThinSetup/util/RequesterAccess.h"

#include "oslayer/JsonText.h"
#include "services/log/Logger.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

namespace Velmar {
namespace ThinSetup {

namespace {

// A branding configuration is a few kilobytes of text.
constexpr qint64 kLargestConfig = 1024 * 1024;

// A package path relative to the configuration file's folder, cleaned and in native form.
QString resolvedZipName(const QString& configPath, const QString& zipName)
{
    const QString joined = QFileInfo(configPath).absoluteDir().filePath(zipName);
    return QDir::toNativeSeparators(QDir::cleanPath(joined));
}

} // namespace

bool ThinSetupConfig::parse(const QString& path)
{
    QByteArray text;
    QString why;
    switch (readFileForRequester(path, kLargestConfig, text, why)) {
    case RequesterFileRead::Missing:
        LOG_WARNING << "Config file was specified but does not exist: " << path;
        return false;
    case RequesterFileRead::Refused:
        LOG_WARNING << "Unable to open config from: " << path;
        // A copy acting for another account says why that account's open was refused.
        if (actsForAnotherAccount())
            LOG_WARNING << "The config file was not read: " << why;
        return false;
    case RequesterFileRead::Read:
        break;
    }
    QJsonParseError error;
    const QJsonDocument document = oslayer::ParseJsonText(text, &error);
    if (error.error != QJsonParseError::NoError) {
        LOG_WARNING << "Unable to parse config from: " << path;
        LOG_WARNING << "JSON Parse Error: " << error.errorString() << " At offset: " << error.offset;
        return false;
    }

    const QJsonObject top = document.object();
    const QJsonValue zip = top.value(QLatin1String("zipname"));
    if (zip.isString()) {
        zipName = zip.toString();
        if (!zipName.isEmpty())
            zipName = resolvedZipName(path, zipName);
    }

    const QJsonValue title = top.value(QLatin1String("default")).toObject().value(QLatin1String("title"));
    if (top.value(QLatin1String("default")).isObject() && title.isString()) {
        found = true;
        config = top;
        const QJsonValue theme = top.value(QLatin1String("ThemeID"));
        if (theme.isString())
            themeId = theme.toString();
        LOG_EVENT << "Loaded branding config for title: " << title.toString();
    }
    return true;
}

void registerThinSetupMetaTypes()
{
    qRegisterMetaType<ThinSetupConfig>("Velmar::ThinSetup::ThinSetupConfig");
    qRegisterMetaType<ThinSetupInstallArgumentsWaitInfo>(
        "Velmar::ThinSetup::ThinSetupInstallArgumentsWaitInfo");
    qRegisterMetaType<ThinSetupInstallArguments>("Velmar::ThinSetup::ThinSetupInstallArguments");
    qRegisterMetaType<ThinSetupUpdateArguments>("Velmar::ThinSetup::ThinSetupUpdateArguments");
    qRegisterMetaType<ThinSetupClientEULA>("Velmar::ThinSetup::ThinSetupClientEULA");
    qRegisterMetaType<ThinSetupClientEULAs>("Velmar::ThinSetup::ThinSetupClientEULAs");
    qRegisterMetaType<ThinSetupInstallationProgress>(
        "Velmar::ThinSetup::ThinSetupInstallationProgress");
    qRegisterMetaType<ThinSetupInstallationProgress::State>(
        "Velmar::ThinSetup::ThinSetupInstallationProgress::State");
    qRegisterMetaType<ThinSetupError>("Velmar::ThinSetup::ThinSetupError");
    // Registering comparators twice is refused by Qt, harmlessly.
    if (!QMetaType::hasRegisteredComparators<ThinSetupError>())
        QMetaType::registerComparators<ThinSetupError>();
}

} // namespace ThinSetup
} // namespace Velmar
