#pragma once
// The identity portal's answers (JSON): the account's user record, personas, profile information,
// user ids, entitlements and the two checkout steps. Each class reads its body with the reader
// the portal's answers were made for: the node document, the JSON wrapper (which orders array
// entries by their index text) or Qt's own.

#include "services/publishing/CorvaneEntitlement.h"
#include "services/rest/VelmarServiceResponse.h"

#include <QList>
#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace Velmar {
namespace Services {

using EntitlementList = QList<QSharedPointer<Publishing::CorvaneEntitlement>>;

class IdentityPortalUserResponse : public VelmarServiceResponse {
public:
    explicit IdentityPortalUserResponse(QNetworkReply* reply);
    ~IdentityPortalUserResponse() override;

    const QMap<QString, QString>& userInfo() const { return mUserInfo; }
    QString anonymousPid() const { return token(QStringLiteral("anonymousPid")); }
    QString authenticationSource() const { return token(QStringLiteral("authenticationSource")); }
    QString country() const { return token(QStringLiteral("country")); }
    QString dateCreated() const { return token(QStringLiteral("dateCreated")); }
    QString dateModified() const { return token(QStringLiteral("dateModified")); }
    QString defaultBillingAddressUri() const { return token(QStringLiteral("defaultBillingAddressUri")); }
    QString defaultShippingAddressUri() const { return token(QStringLiteral("defaultShippingAddressUri")); }
    QString discoverableEmail() const { return token(QStringLiteral("discoverableEmail")); }
    QString dob() const { return token(QStringLiteral("dob")); }
    QString email() const { return token(QStringLiteral("email")); }
    QString emailStatus() const { return token(QStringLiteral("emailStatus")); }
    QString globalOptin() const { return token(QStringLiteral("globalOptin")); }
    QString language() const { return token(QStringLiteral("language")); }
    QString lastAuthDate() const { return token(QStringLiteral("lastAuthDate")); }
    QString locale() const { return token(QStringLiteral("locale")); }
    QString parentalEmail() const { return token(QStringLiteral("parentalEmail")); }
    QString pidId() const { return token(QStringLiteral("pidId")); }
    QString reasonCode() const { return token(QStringLiteral("reasonCode")); }
    QString registrationSource() const { return token(QStringLiteral("registrationSource")); }
    QString showEmail() const { return token(QStringLiteral("showEmail")); }
    QString status() const { return token(QStringLiteral("status")); }
    QString strength() const { return token(QStringLiteral("strength")); }
    QString tfaEnabled() const { return token(QStringLiteral("tfaEnabled")); }
    QString thirdPartyOptin() const { return token(QStringLiteral("thirdPartyOptin")); }
    QString tosVersion() const { return token(QStringLiteral("tosVersion")); }
    QString underagePid() const { return token(QStringLiteral("underagePid")); }

protected:
    // The scalar members of "pid".
    bool parseSuccessBody(QIODevice* device) override;
    QString token(const QString& key) const { return mUserInfo.value(key); }

private:
    QMap<QString, QString> mUserInfo;
};

class IdentityPortalPersonasResponse : public VelmarServiceResponse {
public:
    explicit IdentityPortalPersonasResponse(QNetworkReply* reply);
    ~IdentityPortalPersonasResponse() override;

    QString personaUri() const { return mPersonaUri; }

protected:
    bool parseSuccessBody(QIODevice* device) override;

private:
    QString mPersonaUri;
};

class IdentityPortalPersonasResponse2 : public VelmarServiceResponse {
public:
    explicit IdentityPortalPersonasResponse2(QNetworkReply* reply);
    ~IdentityPortalPersonasResponse2() override;

    // The map the parse fills, under upper-case member names; the caller keeps it alive until the
    // response has finished. Without one the parse fails.
    void setUserInfo(QMap<QString, QString>* map) { mUserInfo = map; }

protected:
    bool parseSuccessBody(QIODevice* device) override;

private:
    QMap<QString, QString>* mUserInfo = nullptr;
};

class IdentityPortalExpandedPersonasResponse : public VelmarServiceResponse {
public:
    explicit IdentityPortalExpandedPersonasResponse(QNetworkReply* reply);
    ~IdentityPortalExpandedPersonasResponse() override;

    const QList<QMap<QString, QVariant>>& personaList() const { return mPersonaList; }
    // -1 when there is no persona or it has no id.
    qint64 personaId() const;
    QString velmarId() const;
    QString showPersona() const;

protected:
    bool parseSuccessBody(QIODevice* device) override;

private:
    QList<QMap<QString, QVariant>> mPersonaList;
};

class IdentityPortalUserIdResponse : public VelmarServiceResponse {
public:
    explicit IdentityPortalUserIdResponse(QNetworkReply* reply);
    ~IdentityPortalUserIdResponse() override;

    // 0 until a parse has found one.
    qint64 userId() const { return mUserId; }

protected:
    bool parseSuccessBody(QIODevice* device) override;

private:
    qint64 mUserId = 0;
};

class IdentityPortalUserNameResponse : public VelmarServiceResponse {
public:
    explicit IdentityPortalUserNameResponse(QNetworkReply* reply);
    ~IdentityPortalUserNameResponse() override;

    QString firstName() const { return mFirstName; }
    QString lastName() const { return mLastName; }

protected:
    bool parseSuccessBody(QIODevice* device) override;

private:
    QString mFirstName = QStringLiteral("UNKNOWN");
    QString mLastName = QStringLiteral("UNKNOWN");
};

class IdentityPortalExpandedNameProfilesResponse : public VelmarServiceResponse {
public:
    explicit IdentityPortalExpandedNameProfilesResponse(QNetworkReply* reply);
    ~IdentityPortalExpandedNameProfilesResponse() override;

    const QList<QMap<QString, QVariant>>& profileList() const { return mProfileList; }
    // From the first profile; the first entry of the type wins.
    QString firstName() const;
    QString lastName() const;

protected:
    bool parseSuccessBody(QIODevice* device) override;

private:
    QList<QMap<QString, QVariant>> mProfileList;
};

class IdentityPortalUserProfileUrlsResponse : public VelmarServiceResponse {
public:
    enum ProfileInfoCategory : int {
        MOBILE_INFO = 1,
        NAME,
        ADDRESS,
        SECURITY_QA,
        GENDER,
        BILLING_ADDRESS,
        SHIPPING_ADDRESS,
        USER_DEFAULTS,
        SAFE_CHILD_INFO
    };

    explicit IdentityPortalUserProfileUrlsResponse(QNetworkReply* reply);
    ~IdentityPortalUserProfileUrlsResponse() override;

    const QMap<ProfileInfoCategory, QStringList>& profileInfo() const { return mProfileInfo; }
    // The server's text of a category; empty for a value outside the nine.
    static QString categoryText(ProfileInfoCategory category);

protected:
    // A URL lands in every category whose text it contains, so one can be in several lists.
    bool parseSuccessBody(QIODevice* device) override;
    void parseUrlArray(const QString& text);

private:
    void classify(const QString& url);

    static const QMap<ProfileInfoCategory, QString>& categoryTexts();
    QMap<ProfileInfoCategory, QStringList> mProfileInfo;
};

class IdentityPortalEntitlementResponse : public VelmarServiceResponse {
public:
    explicit IdentityPortalEntitlementResponse(QNetworkReply* reply);
    ~IdentityPortalEntitlementResponse() override;

    const EntitlementList& entitlements() const { return mEntitlements; }
    bool hasEntitlements() const { return !mEntitlements.isEmpty(); }

protected:
    bool parseSuccessBody(QIODevice* device) override;

private:
    EntitlementList mEntitlements;
};

class IdentityPortalSteamSubscriptionEntitlementResponse : public VelmarServiceResponse {
public:
    explicit IdentityPortalSteamSubscriptionEntitlementResponse(QNetworkReply* reply);
    ~IdentityPortalSteamSubscriptionEntitlementResponse() override;

    const EntitlementList& entitlements() const { return mEntitlements; }
    // An active Steam subscription among the entitlements.
    bool hasSteamSubscription() const;

protected:
    bool parseSuccessBody(QIODevice* device) override;

private:
    EntitlementList mEntitlements;
};

class InitiateSteamMtxTransactionResponse : public VelmarServiceResponse {
public:
    explicit InitiateSteamMtxTransactionResponse(QNetworkReply* reply);
    ~InitiateSteamMtxTransactionResponse() override;
};

class FinalizeSteamMtxTransactionResponse : public VelmarServiceResponse {
public:
    explicit FinalizeSteamMtxTransactionResponse(QNetworkReply* reply);
    ~FinalizeSteamMtxTransactionResponse() override;
};

} // namespace Services
} // namespace Velmar
