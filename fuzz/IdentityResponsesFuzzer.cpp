// The identity portal's JSON answers, each through its response's whole reply handling.

#include "common/FuzzSupport.h"
#include "common/ResponseDriver.h"
#include "services/rest/IdentityPortalResponses.h"

using namespace Velmar::Services;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelmarFuzz::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using VelmarFuzz::process;
    const QByteArray body = VelmarFuzz::bytes(data, size);

    auto user = process<IdentityPortalUserResponse>(200, {}, body);
    VelmarFuzz::check(user->error() != 0 || !user->userInfo().isEmpty(), "a read user record has members");
    process<IdentityPortalPersonasResponse>(200, {}, body);

    QMap<QString, QString> info;
    std::unique_ptr<VelmarFuzz::ProcessedResponse<IdentityPortalPersonasResponse2>> persona(
        new VelmarFuzz::ProcessedResponse<IdentityPortalPersonasResponse2>(VelmarFuzz::syntheticReply(200, {}, body)));
    persona->setUserInfo(&info);
    persona->processReply();
    for (auto key = info.constBegin(); key != info.constEnd(); ++key)
        VelmarFuzz::check(key.key() == key.key().toUpper(), "persona members are stored in upper case");
    process<IdentityPortalPersonasResponse2>(200, {}, body);

    auto expanded = process<IdentityPortalExpandedPersonasResponse>(200, {}, body);
    VelmarFuzz::check(expanded->error() != 0 || !expanded->personaList().isEmpty(), "read personas are not empty");
    expanded->personaId();
    expanded->velmarId();
    auto userId = process<IdentityPortalUserIdResponse>(200, {}, body);
    VelmarFuzz::check(userId->error() == 0 || userId->userId() == 0, "a failed id look-up keeps 0");
    process<IdentityPortalUserNameResponse>(200, {}, body);
    auto names = process<IdentityPortalExpandedNameProfilesResponse>(200, {}, body);
    names->firstName();
    names->lastName();
    auto urls = process<IdentityPortalUserProfileUrlsResponse>(200, {}, body);
    VelmarFuzz::check(urls->profileInfo().size() == 9, "every category keeps its list");
    process<IdentityPortalEntitlementResponse>(200, {}, body);
    auto steam = process<IdentityPortalSteamSubscriptionEntitlementResponse>(200, {}, body);
    steam->hasSteamSubscription();
    process<InitiateSteamMtxTransactionResponse>(200, {}, body);
    process<FinalizeSteamMtxTransactionResponse>(200, {}, body);
    return 0;
}
