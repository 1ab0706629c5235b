// The payload of a sign-in's id token: the claims the login session takes from it.

#include "common/FuzzSupport.h"
#include "services/session/IdTokenClaims.h"

using namespace Velmar::Services::Session;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelmarFuzz::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString token = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    IdTokenClaims claims;
    const bool wellFormed = decodeIdTokenClaims(token, claims);
    VelmarFuzz::check(wellFormed == token.contains(QLatin1Char('.')), "a token is well formed when it has a payload part");
    VelmarFuzz::check(claims.hasOfflineKey || !claims.hasBackupOfflineKey, "a backup key comes only with a key");
    VelmarFuzz::check(!claims.offlineKey.contains(QLatin1Char(',')) && !claims.backupOfflineKey.contains(QLatin1Char(',')),
                      "keys are the parts between commas");
    VelmarFuzz::check(!claims.hasOfflineKey || !claims.offlineKey.isEmpty(), "a key read is never empty");
    return 0;
}
