// The OAuth portal's answers through their responses' whole reply handling. The input's first byte
// picks the status (200, 302 or another), the text up to the first line feed is the Location, the
// rest the body.

#include "common/FuzzSupport.h"
#include "common/ResponseDriver.h"
#include "services/rest/AuthPortalResponses.h"

using namespace Velmar::Services;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelmarFuzz::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using VelmarFuzz::process;
    if (size == 0)
        return 0;
    const int status = data[0] % 3 == 0 ? 200 : data[0] % 3 == 1 ? 302 : 200 + data[0];
    const QByteArray rest = VelmarFuzz::bytes(data + 1, size - 1);
    const int split = rest.indexOf('\n');
    const QByteArray location = split < 0 ? QByteArray() : rest.left(split);
    const QByteArray body = split < 0 ? rest : rest.mid(split + 1);

    auto code = process<AuthPortalAuthorizationCodeResponse>(status, location, body);
    const int number = code->authCodeErrorNumber();
    VelmarFuzz::check(number == 0 || (number >= 105110 && number <= 105116), "only the portal's error numbers are kept");
    VelmarFuzz::check((code->error() == 0) == !code->authorizationCode().isEmpty() || code->error() > 0,
                      "success means a code");
    auto tokens = process<AuthPortalTokensResponse>(status, location, body);
    tokens->tokens();
    auto info = process<AuthPortalTokenInfoResponse>(status, location, body);
    VelmarFuzz::check(info->error() != 0 || !info->tokenInfo().isEmpty(), "read token information is not empty");
    process<AuthPortalIdTokenInfoResponse>(status, location, body);
    process<AuthPortalLogoutTokenResponse>(status, location, body);
    process<AuthPortalSidCookieRefreshResponse>(status, location, body);
    return 0;
}
