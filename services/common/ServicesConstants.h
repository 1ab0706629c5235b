#pragma once
// The services library's shared vocabulary. Each value is defined here once (C++17 inline
// variables), so every file that includes this header sees the same object; the values are the
// ones the online services send and compare with, so they must not change.

#include <QString>

#include <string>

namespace Velmar {
namespace Services {

inline const std::string kProductName = "Velmar";

namespace CookieNames {
inline const QString kPcun = QStringLiteral("pcun");
inline const QString kRemid = QStringLiteral("remid");
inline const QString kTtdid = QStringLiteral("ttdid");
} // namespace CookieNames

namespace EnvironmentNames {
inline const QString kProduction = QStringLiteral("production");
inline const QString kIntegration = QStringLiteral("integration");
inline const QString kQaMain = QStringLiteral("qa-main");
inline const QString kFcQa = QStringLiteral("fc.qa");
inline const QString kFcDev = QStringLiteral("fc.dev");
inline const QString kFcCi = QStringLiteral("fc.ci");
inline const QString kHfQa = QStringLiteral("hf.qa");
inline const QString kQa = QStringLiteral("qa");
inline const QString kDev = QStringLiteral("dev");
inline const QString kCi = QStringLiteral("ci");
} // namespace EnvironmentNames

namespace LoginFieldNames {
inline const QString kLoginId = QStringLiteral("yarro_login_id");
inline const QString kPassword = QStringLiteral("yarro_password");
inline const QString kRememberMe = QStringLiteral("remember_me");
inline const QString kMachineHash = QStringLiteral("machine_hash");
inline const QString kAuthToken = QStringLiteral("authToken");
inline const QString kAuthTokenExpiration = QStringLiteral("authTokenExpiration");
inline const QString kGenericAuthTokenExpiration = QStringLiteral("genericAuthTokenExpiration");
inline const QString kEncryptedToken = QStringLiteral("encryptedToken");
inline const QString kSsoToken = QStringLiteral("ssoToken");
inline const QString kEnvironment = QStringLiteral("environment");
inline const QString kLocale = QStringLiteral("locale");
inline const QString kUrl = QStringLiteral("url");
} // namespace LoginFieldNames

namespace HttpNames {
inline const QString kVelmarUidHeader = QStringLiteral("X-Velmar-UID");
inline const QString kFormUrlEncodedContentType = QStringLiteral("application/x-www-form-urlencoded");
} // namespace HttpNames

inline const QString kNumberText = QStringLiteral("55906");
inline const QString kUrlPunctuation = QStringLiteral(".:/-_");

} // namespace Services
} // namespace Velmar
