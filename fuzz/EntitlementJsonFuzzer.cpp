// The account service's JSON list of entitlements.

#include "common/FuzzSupport.h"
#include "services/publishing/CorvaneEntitlement.h"

using Velmar::Services::Publishing::CorvaneEntitlement;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelmarFuzz::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QList<QSharedPointer<CorvaneEntitlement>> list;
    const bool parsed = CorvaneEntitlement::parseJson(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)), list);
    VelmarFuzz::check(parsed || list.isEmpty(), "a document that is not JSON adds nothing");
    for (const auto& entitlement : list) {
        VelmarFuzz::check(!entitlement.isNull() && !entitlement->productId().isEmpty(),
                          "every record read names a product");
        entitlement->status();
        entitlement->externalType();
        entitlement->id();
        entitlement->updatedDate();
        entitlement->suppressedBy();
    }
    return 0;
}
