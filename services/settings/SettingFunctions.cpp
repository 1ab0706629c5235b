// The setting functions that the rest of the system reads and writes settings through.

#include "services/log/Logger.h"
#include "services/platform/TrustedClock.h"
#include "services/settings/DeclaredTypeConversion.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <QNetworkCookie>

namespace Velmar {
namespace Services {

namespace {

void loadSessionStore(const Session::SessionRef& session)
{
    if (!session)
        return;
    if (SettingsManager* manager = SettingsManager::instance())
        manager->loadLocalUserSettings(session);
}

bool isRememberMeOrTwoFactorKey(const QString& key)
{
    return key == QLatin1String("RememberMeProd") || key == QLatin1String("RememberMeInt")
           || key == QLatin1String("TFAIdProd") || key == QLatin1String("TFAIdInt");
}

} // namespace

Variant readSetting(const Setting& definition, Session::SessionRef session)
{
    loadSessionStore(session);
    return Variant(SettingsManager::get(definition));
}

Variant readSetting(const QString& key, Session::SessionRef session)
{
    loadSessionStore(session);
    const Setting* definition = nullptr;
    if (!SettingsManager::getSettingByName(key, &definition))
        return Variant();
    return Variant(SettingsManager::get(*definition));
}

Variant readSettingAsAscii(const Setting& definition, Session::SessionRef session)
{
    loadSessionStore(session);
    return Variant(SettingsManager::getAsAscii(definition));
}

void writeSetting(const Setting& definition, const Variant& value, Session::SessionRef session)
{
    loadSessionStore(session);
    QVariant converted = value.toQVariant();
    const char* error = "InvalidConvert";
    if (converted.canConvert(definition.type())) {
        error = "FailedConvert";
        if (convertToDeclaredType(converted, definition.type())) {
            error = "SetFailed";
            if (SettingsManager::set(definition, converted))
                return;
        }
    }
    // The value itself stays out of the log: it may be a secret.
    LOG_ERROR << "Writing setting '" << definition.name() << "' failed with error :" << error;
}

void reset(const Setting& definition, Session::SessionRef session)
{
    writeSetting(definition, definition.defaultValue(), session);
}

bool isDefault(const Setting& definition, Session::SessionRef session)
{
    return definition.defaultValue().toQVariant() == readSetting(definition, session).toQVariant();
}

void deleteSetting(const Setting& definition, Session::SessionRef session)
{
    loadSessionStore(session);
    SettingsManager::unset(definition);
}

bool isSettingSupported(const QString& key, Session::SessionRef)
{
    return key == QLatin1String("MaxDownloadRateBpsInGame")
           || key == QLatin1String("MaxDownloadRateBpsOutOfGame")
           || key == QLatin1String("RestrictedAccessMode");
}

void saveCookieToSetting(const Setting& definition, const QNetworkCookie& cookie)
{
    // 1. All four parts in one substitution: a part that itself holds "%2" (URL-encoded cookie
    // values do) must not be filled by the parts after it.
    const QString text = QStringLiteral("%1||%2||%3||%4")
                             .arg(QString::fromUtf8(cookie.value()), cookie.domain(),
                                  cookie.expirationDate().toUTC().toString(Qt::ISODate),
                                  cookie.path());
    // 2.
    writeSetting(definition, Variant(text));
    // 3. Start-up compares this stamp with the install time to drop cookies of an older install.
    if (isRememberMeOrTwoFactorKey(definition.name())) {
        const qint64 seconds = TrustedClock::instance()->nowUTC().toMSecsSinceEpoch() / 1000;
        writeSetting(SETTING_REMEMBERME_TFA_TIMESTAMP, Variant(static_cast<quint64>(seconds)));
    }
}

} // namespace Services
} // namespace Velmar
