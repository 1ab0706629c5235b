// The social and visibility services' XML answers about privacy: the settings collection or one
// setting (and the payloads of the server-side user settings in it), one visibility word, and the
// friends' visibilities.

#include "common/FuzzSupport.h"
#include "common/ResponseDriver.h"
#include "services/rest/PrivacyFriendsVisibilityResponse.h"
#include "services/rest/PrivacyGetSettingResponse.h"
#include "services/rest/PrivacyVisibilityResponse.h"
#include "services/settings/ServerUserSettings.h"

#include <QStringList>

using namespace Velmar::Services;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelmarFuzz::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body = VelmarFuzz::bytes(data, size);

    VelmarFuzz::ExposedResponse<PrivacyGetSettingResponse> settings(VelmarFuzz::idleAuthReply());
    const bool read = settings.parse(body);
    QList<PrivacyGetSettingResponse::UserPrivacySetting> direct;
    VelmarFuzz::check(PrivacyGetSettingResponse::parseBody(body, direct) == read &&
                          direct.size() == settings.privacySettings().size(),
                      "the reply's reader and the body reader agree");
    const QVariantHash values = ServerUserSettings::ServerUserSettingsQuery::readSettings(settings.privacySettings());
    VelmarFuzz::check(values.contains(ServerUserSettings::EnableTelemetryKey), "the telemetry flag always has a value");
    for (const QString& key : {ServerUserSettings::HiddenProductIdsKey, ServerUserSettings::FavoriteProductIdsKey})
        for (const QString& id : values.value(key).toStringList())
            VelmarFuzz::check(!id.isEmpty() && !id.contains(QLatin1Char(';')), "product ids are whole and not empty");

    VelmarFuzz::ExposedResponse<PrivacyVisibilityResponse> visibility(VelmarFuzz::idleAuthReply());
    visibility.parse(body);
    VelmarFuzz::ExposedResponse<PrivacyFriendsVisibilityResponse> friends(VelmarFuzz::idleAuthReply());
    friends.parse(body);
    return 0;
}
