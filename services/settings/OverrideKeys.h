#pragma once
// Keys of the core ini file's [QA] section that override the login endpoints and the OAuth
// client. The program keeps them scrambled and restores them while it starts; each is also the
// prefix of per-product entries ("<key>::<name>=value").

#include <QString>

namespace Velmar {
namespace Services {

extern const QString OverrideConnectPortalBaseUrl;
extern const QString OverrideIdentityPortalBaseUrl;
extern const QString OverrideLoginSuccessRedirectUrl;
extern const QString OverrideSignInPortalBaseUrl;
extern const QString OverrideClientId;
// The value under this key is a secret: never log it.
extern const QString OverrideClientSecret;

} // namespace Services
} // namespace Velmar
