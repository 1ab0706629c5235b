#pragma once
// The social service's answer with privacy settings: either the collection <privacySettings> of
// <privacySetting> records, or one <privacySetting> record.

#include "services/rest/VelmarAuthServiceResponse.h"

#include <QList>
#include <QString>

class QDomElement;

namespace Velmar {
namespace Services {

class PrivacyGetSettingResponse : public VelmarAuthServiceResponse {
    Q_OBJECT

public:
    struct UserPrivacySetting {
        quint64 userId = 0;
        QString category;
        QString payload;
    };

    explicit PrivacyGetSettingResponse(AuthReply reply);
    ~PrivacyGetSettingResponse() override;

    QList<UserPrivacySetting> privacySettings() const { return mPrivacySettings; }

    // Reads a body into `settings`; false when it is neither form. An empty body is an empty
    // collection. What was read before a fault stays in `settings`.
    static bool parseBody(const QByteArray& body, QList<UserPrivacySetting>& settings);

protected:
    bool parseSuccessBody(QIODevice* device) override;

private:
    static bool parseSuccessBodySingle(const QDomElement& root, QList<UserPrivacySetting>& settings);

    QList<UserPrivacySetting> mPrivacySettings;
};

} // namespace Services
} // namespace Velmar
