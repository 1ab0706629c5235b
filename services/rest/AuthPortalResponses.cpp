#include "services/rest/AuthPortalResponses.h"

#include "oslayer/JsonText.h"
#include "services/config/NodeValueReaders.h"
#include "services/rest/JsonBodyDocument.h"

#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace Velmar {
namespace Services {

namespace {

// Copies the body's scalar members into `info`; true when there was one.
bool readTokenInfo(QIODevice* device, QMap<QString, QString>& info)
{
    JsonBodyDocument document(device);
    return document.forEachScalar([&info](const QString& name, const QString& value) { info.insert(name, value); }) > 0;
}

} // namespace

AuthPortalAuthorizationCodeResponse::AuthPortalAuthorizationCodeResponse(QNetworkReply* reply)
    : VelmarServiceResponse(reply)
{
}

AuthPortalAuthorizationCodeResponse::~AuthPortalAuthorizationCodeResponse() = default;

void AuthPortalAuthorizationCodeResponse::setErrorNumber(qint64 number)
{
    if (number >= AuthErrorFirst && number <= AuthErrorLast)
        mAuthCodeErrorNumber = static_cast<AuthErrorCode>(number);
}

bool AuthPortalAuthorizationCodeResponse::parseSuccessBody(QIODevice* device)
{
    // 1.
    if (reply()) {
        if (httpStatus() == HttpStatusCode(302)) {
            // 2.
            const QString location = reply()->header(QNetworkRequest::LocationHeader).toUrl().toString();
            const QUrlQuery query{QUrl(location)};
            mAuthorizationCode = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
            mAuthCodeError = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
            mAuthCodeErrorCode = query.queryItemValue(QStringLiteral("error_code"), QUrl::FullyDecoded);
            setErrorNumber(query.queryItemValue(QStringLiteral("error_number"), QUrl::FullyDecoded).toLongLong(nullptr, 10));
        } else if (httpStatus() == HttpStatusCode(200)) {
            // 3.
            const QJsonDocument document = oslayer::ParseJsonText(device ? device->readAll() : QByteArray());
            if (!document.isNull()) {
                const QJsonObject root = document.object();
                mAuthorizationCode = root.value(QStringLiteral("code")).toString();
                mAuthCodeError = root.value(QStringLiteral("error")).toString();
                mAuthCodeErrorCode = root.value(QStringLiteral("error_code")).toString();
                const QJsonValue number = root.value(QStringLiteral("error_number"));
                // Range first: a double beyond 64 bits has no integer to convert to.
                if (number.isDouble() && number.toDouble() >= AuthErrorFirst && number.toDouble() <= AuthErrorLast)
                    setErrorNumber(static_cast<qint64>(number.toDouble()));
            }
        }
    }
    // 4.
    return !mAuthorizationCode.isEmpty();
}

AuthPortalTokensResponse::AuthPortalTokensResponse(QNetworkReply* reply) : VelmarServiceResponse(reply)
{
    notifyAuthenticationFailure = false;
}

AuthPortalTokensResponse::~AuthPortalTokensResponse() = default;

bool AuthPortalTokensResponse::parseSuccessBody(QIODevice* device)
{
    JsonBodyDocument document(device);
    if (!document.parsed())
        return false;
    bool found = false;
    found |= server::readNodeString(document.document(), "access_token", mTokens.accessToken);
    found |= server::readNodeString(document.document(), "token_type", mTokens.tokenType);
    found |= server::readNodeString(document.document(), "expires_in", mTokens.expiresIn);
    found |= server::readNodeString(document.document(), "refresh_token", mTokens.refreshToken);
    found |= server::readNodeString(document.document(), "id_token", mTokens.idToken);
    return found;
}

AuthPortalTokenInfoResponse::AuthPortalTokenInfoResponse(QNetworkReply* reply) : VelmarServiceResponse(reply) {}

AuthPortalTokenInfoResponse::~AuthPortalTokenInfoResponse() = default;

bool AuthPortalTokenInfoResponse::parseSuccessBody(QIODevice* device)
{
    return readTokenInfo(device, mTokenInfo);
}

AuthPortalIdTokenInfoResponse::AuthPortalIdTokenInfoResponse(QNetworkReply* reply) : VelmarServiceResponse(reply) {}

AuthPortalIdTokenInfoResponse::~AuthPortalIdTokenInfoResponse() = default;

bool AuthPortalIdTokenInfoResponse::parseSuccessBody(QIODevice* device)
{
    return readTokenInfo(device, mTokenInfo);
}

AuthPortalLogoutTokenResponse::AuthPortalLogoutTokenResponse(QNetworkReply* reply) : VelmarServiceResponse(reply) {}

AuthPortalLogoutTokenResponse::~AuthPortalLogoutTokenResponse() = default;

bool AuthPortalLogoutTokenResponse::parseSuccessBody(QIODevice*)
{
    return true;
}

AuthPortalSidCookieRefreshResponse::AuthPortalSidCookieRefreshResponse(QNetworkReply* reply)
    : VelmarServiceResponse(reply)
{
}

AuthPortalSidCookieRefreshResponse::~AuthPortalSidCookieRefreshResponse() = default;

bool AuthPortalSidCookieRefreshResponse::parseSuccessBody(QIODevice*)
{
    return true;
}

} // namespace Services
} // namespace Velmar
