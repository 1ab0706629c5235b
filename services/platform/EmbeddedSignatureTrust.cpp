#include "services/platform/EmbeddedSignatureTrust.h"

#include "oslayer/WinTrust.h"

#include <string>

namespace Velmar {
namespace Services {
namespace PlatformService {

bool isEmbeddedSignatureTrusted(const QString& path)
{
    const std::u16string nativePath = path.toStdU16String();
    oslayer::WINTRUST_FILE_INFO fileInfo;
    fileInfo.pcwszFilePath = nativePath.c_str();
    oslayer::WINTRUST_DATA trustData;
    trustData.dwUIChoice = oslayer::WTD_UI_NONE;
    trustData.fdwRevocationChecks = oslayer::WTD_REVOKE_NONE;
    trustData.dwUnionChoice = oslayer::WTD_CHOICE_FILE;
    trustData.pFile = &fileInfo;
    trustData.dwStateAction = oslayer::WTD_STATEACTION_IGNORE;
    trustData.dwProvFlags = oslayer::WTD_CACHE_ONLY_URL_RETRIEVAL;
    return oslayer::WinVerifyTrust(nullptr, oslayer::WINTRUST_ACTION_GENERIC_VERIFY_V2, trustData) == 0;
}

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
