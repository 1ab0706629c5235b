// The offline login cache file: the record reader on deciphered bytes (first byte 0) and the
// whole read of a file under fixed keys (first byte 1).

#include "common/FuzzSupport.h"
#include "services/session/OfflineLoginRecord.h"
#include "services/session/User.h"

using namespace Velmar::Services;
using namespace Velmar::Services::Session;

namespace {

const QByteArray& aesKey()
{
    static const QByteArray key("offline-cache-fuzz-aes-key-32byt");
    return key;
}

const QByteArray& blowfishKey()
{
    static const QByteArray key("offline-fuzz-bf-key!");
    return key;
}

// What was read writes back to bytes that read as the same record, sealed.
void checkRoundTrip(const User& user)
{
    User again;
    const OfflineRecordStatus status = decodeOfflineLoginRecord(encodeOfflineLoginRecord(user, aesKey()), aesKey(), again);
    VelmarFuzz::check(status == OfflineRecordStatus::Sealed, "a written record reads back sealed");
    VelmarFuzz::check(again.userId == user.userId && again.personaId == user.personaId && again.yarroId == user.yarroId
                          && again.country == user.country && again.underage == user.underage && again.dob == user.dob,
                      "a written record reads back the same fields");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelmarFuzz::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, static_cast<int>(size - 1));
    User user;
    user.yarroId = QStringLiteral("untouched");
    const OfflineRecordStatus status = data[0] == 0 ? decodeOfflineLoginRecord(bytes, aesKey(), user)
                                                    : openOfflineLoginFile(bytes, aesKey(), blowfishKey(), user);
    if (isReadable(status))
        checkRoundTrip(user);
    else
        VelmarFuzz::check(user.yarroId == QStringLiteral("untouched"), "a refused record changes nothing");
    return 0;
}
