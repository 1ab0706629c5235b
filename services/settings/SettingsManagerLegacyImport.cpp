// The import of settings files of earlier product generations ("Settings.xml").

#include "services/settings/SettingsManager.h"

#include "oslayer/KnownFolders.h"
#include "services/crypto/SimpleEncryption.h"

#include <QDomDocument>
#include <QFile>

namespace Velmar {
namespace Services {

namespace {

// The old files' values were enciphered under this fixed seed; it is their format.
constexpr int kOldSettingsSeed = 0;

QString knownFolder(int csidl)
{
    return QString::fromStdString(oslayer::KnownFolderLocation(csidl));
}

// The old value in the definition's type; invalid for a type the old files could not hold.
QVariant oldValueOf(const Setting& definition, int oldType, const QString& value)
{
    switch (definition.type()) {
    case Variant::Bool:
        return oldType == QVariant::Int ? QVariant(value.toInt(nullptr, 10) != 0)
                                        : QVariant(value == QLatin1String("true"));
    case Variant::Int:
        return QVariant(value.toInt(nullptr, 10));
    case Variant::ULongLong:
        return QVariant(value.toULongLong(nullptr, 10));
    case Variant::String:
        return QVariant(value);
    default:
        return QVariant();
    }
}

} // namespace

void SettingsManager::importOldSettings(bool skipUserSettings, bool deleteOldFiles)
{
    // 1.
    const QString common = knownFolder(oslayer::CSIDL_COMMON_APPDATA);
    const QString roaming = knownFolder(oslayer::CSIDL_APPDATA);
    if (common.isEmpty() || roaming.isEmpty())
        return;
    // 2.
    const QStringList candidates = {
        roaming + QStringLiteral("/Velmar/Settings.xml"),
        common + QStringLiteral("/Velmar/Settings.xml"),
        common + QStringLiteral("/Orvessa/Mirrek/Settings.xml"),
    };
    QString oldFile;
    for (const QString& candidate : candidates)
        if (oldFile.isEmpty() && QFile::exists(candidate))
            oldFile = candidate;
    if (oldFile.isEmpty())
        return;
    // 3. A document that does not parse imports nothing. An old file in the machine's folders may
    // be any account's: it gives none of the values that are each account's own unless only the
    // administrators can change it.
    QDomDocument document;
    bool accountValuesTaken = true;
    {
        QFile file(oldFile);
        if (file.open(QIODevice::ReadOnly)) {
            document.setContent(file.readAll());
            accountValuesTaken =
                oldFile.startsWith(roaming + QLatin1Char('/')) || SettingsManager::givesAccountValues(file);
        }
    }
    // 4.-5. The walk holds the name map, so that no definition it found goes away meanwhile.
    {
        const std::shared_lock<std::shared_mutex> mapLock = lockInternalSettingsMap();
        Crypto::SimpleEncryption oldCipher(kOldSettingsSeed);
        for (QDomNode node = document.documentElement().firstChild(); !node.isNull();
             node = node.nextSibling()) {
            const QDomElement element = node.toElement();
            if (element.isNull())
                continue;
            // 5.1
            const QString key = element.attribute(QStringLiteral("key"));
            const int oldType = element.hasAttribute(QStringLiteral("type"))
                                    ? element.attribute(QStringLiteral("type")).toInt(nullptr, 10)
                                    : -1;
            QString value = element.attribute(QStringLiteral("value"));
            // 5.2-5.3
            const Setting* definition = findInInternalSettingsMap(key);
            if (!definition || (skipUserSettings && definition->scope() == Setting::LocalUser))
                continue;
            if (!accountValuesTaken && isAccountOwned(*definition)) {
                warnAccountValuesIgnored(oldFile);
                continue;
            }
            // 5.4
            if (definition->encryption() == Setting::Encrypted) {
                value = QString::fromStdString(oldCipher.decrypt(value.toStdString()));
                if (value.isEmpty())
                    continue;
            }
            // 5.5-5.6
            const QVariant converted = oldValueOf(*definition, oldType, value);
            if (converted.isValid())
                set(*definition, converted);
        }
    }
    // 6.
    if (deleteOldFiles)
        for (const QString& candidate : candidates)
            QFile::remove(candidate);
}

} // namespace Services
} // namespace Velmar
