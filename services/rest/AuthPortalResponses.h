#pragma once
// The OAuth portal's answers: the authorization code (from a redirect or a JSON body), the token
// set, what the portal knows about an access or id token, and two exchanges whose body does not
// matter (logout and the renewal of the portal's cookie).

#include "services/rest/VelmarServiceResponse.h"
#include "services/session/TokensCorvane2.h"

#include <QMap>
#include <QString>

namespace Velmar {
namespace Services {

// The numbers with which the portal refuses an authorization; only these are kept.
enum AuthErrorCode : qint32 {
    AuthErrorNone = 0,
    AuthErrorFirst = 105110,
    AuthErrorLast = 105116,
};

class AuthPortalAuthorizationCodeResponse : public VelmarServiceResponse {
public:
    explicit AuthPortalAuthorizationCodeResponse(QNetworkReply* reply);
    ~AuthPortalAuthorizationCodeResponse() override;

    QString authorizationCode() const { return mAuthorizationCode; }
    // After an error: what the portal said.
    QString authCodeError() const { return mAuthCodeError; }
    QString authCodeErrorCode() const { return mAuthCodeErrorCode; }
    AuthErrorCode authCodeErrorNumber() const { return mAuthCodeErrorNumber; }

protected:
    // A 302 carries the code in its Location's query, a 200 in its JSON body; only a code counts
    // as success.
    bool parseSuccessBody(QIODevice* device) override;

private:
    void setErrorNumber(qint64 number);

    QString mAuthorizationCode;
    QString mAuthCodeError;
    QString mAuthCodeErrorCode;
    AuthErrorCode mAuthCodeErrorNumber = AuthErrorNone;
};

class AuthPortalTokensResponse : public VelmarServiceResponse {
public:
    // A refused token request concerns its caller alone: no process-wide authentication error.
    explicit AuthPortalTokensResponse(QNetworkReply* reply);
    ~AuthPortalTokensResponse() override;

    const TokensCorvane2& tokens() const { return mTokens; }

protected:
    bool parseSuccessBody(QIODevice* device) override;

private:
    TokensCorvane2 mTokens;
};

class AuthPortalTokenInfoResponse : public VelmarServiceResponse {
public:
    explicit AuthPortalTokenInfoResponse(QNetworkReply* reply);
    ~AuthPortalTokenInfoResponse() override;

    const QMap<QString, QString>& tokenInfo() const { return mTokenInfo; }
    QString clientId() const { return token(QStringLiteral("client_id")); }
    QString expiresIn() const { return token(QStringLiteral("expires_in")); }
    QString personaId() const { return token(QStringLiteral("persona_id")); }
    QString pidId() const { return token(QStringLiteral("pid_id")); }
    QString pidType() const { return token(QStringLiteral("pid_type")); }
    QString scope() const { return token(QStringLiteral("scope")); }
    QString userId() const { return token(QStringLiteral("user_id")); }

protected:
    // Every scalar member of the body.
    bool parseSuccessBody(QIODevice* device) override;
    QString token(const QString& key) const { return mTokenInfo.value(key); }

private:
    QMap<QString, QString> mTokenInfo;
};

class AuthPortalIdTokenInfoResponse : public VelmarServiceResponse {
public:
    explicit AuthPortalIdTokenInfoResponse(QNetworkReply* reply);
    ~AuthPortalIdTokenInfoResponse() override;

    const QMap<QString, QString>& tokenInfo() const { return mTokenInfo; }
    QString cid() const { return token(QStringLiteral("cid")); }

protected:
    bool parseSuccessBody(QIODevice* device) override;
    QString token(const QString& key) const { return mTokenInfo.value(key); }

private:
    QMap<QString, QString> mTokenInfo;
};

class AuthPortalLogoutTokenResponse : public VelmarServiceResponse {
public:
    explicit AuthPortalLogoutTokenResponse(QNetworkReply* reply);
    ~AuthPortalLogoutTokenResponse() override;

protected:
    bool parseSuccessBody(QIODevice* device) override;
};

class AuthPortalSidCookieRefreshResponse : public VelmarServiceResponse {
public:
    explicit AuthPortalSidCookieRefreshResponse(QNetworkReply* reply);
    ~AuthPortalSidCookieRefreshResponse() override;

protected:
    bool parseSuccessBody(QIODevice* device) override;
};

} // namespace Services
} // namespace Velmar
