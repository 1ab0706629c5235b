#pragma once
// The social service's answers about the user's settings: the application settings and the search
// options (read and written). The privacy settings have a response of their own.

#include "services/rest/VelmarAuthServiceResponse.h"
#include "services/session/AppSettings.h"

#include <QStringList>

namespace Velmar {
namespace Services {

// Made from the reply alone: the settings are read while a session is still being set up, so no
// session is checked.
class AppSettingsResponse : public VelmarServiceResponse {
public:
    explicit AppSettingsResponse(QNetworkReply* reply);
    ~AppSettingsResponse() override;

    const AppSettings& appSettings() const { return mAppSettings; }

protected:
    bool parseSuccessBody(QIODevice* device) override;

private:
    AppSettings mAppSettings;
};

class SearchOptionsResponseBase : public VelmarAuthServiceResponse {
public:
    explicit SearchOptionsResponseBase(AuthReply reply);
    ~SearchOptionsResponseBase() override;

    const QStringList& values() const { return mValues; }

protected:
    // <options> of <value> elements, at least one.
    bool parseSuccessBody(QIODevice* device) override;

private:
    QStringList mValues;
};

class SearchOptionsResponse : public SearchOptionsResponseBase {
public:
    explicit SearchOptionsResponse(AuthReply reply);
    ~SearchOptionsResponse() override;
};

class SetSearchOptionsResponse : public SearchOptionsResponseBase {
public:
    explicit SetSearchOptionsResponse(AuthReply reply);
    ~SetSearchOptionsResponse() override;
};

} // namespace Services
} // namespace Velmar
