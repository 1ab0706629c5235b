#pragma once
// The user's settings for this application, kept by the account service.

#include "services/session/ServerUserData.h"

#include <QString>

namespace Velmar {
namespace Services {

class AppSettings : public ServerUserData {
public:
    bool isValid() const override;
    void clear() override;

    QString defaultTab = QStringLiteral("home");
    bool overrideTab = false;
};

} // namespace Services
} // namespace Velmar
