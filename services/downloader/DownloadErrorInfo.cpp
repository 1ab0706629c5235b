#include "services/downloader/DownloadErrorInfo.h"

namespace Velmar {
namespace Downloader {

int DownloadErrorInfo::registerMetaType()
{
    static const int id =
        qRegisterMetaType<DownloadErrorInfo>("Velmar::Downloader::DownloadErrorInfo");
    return id;
}

namespace {
// Registered when the library loads, so that a queued connection made before any record exists
// still finds the type.
const int kRegistered = DownloadErrorInfo::registerMetaType();
} // namespace

} // namespace Downloader
} // namespace Velmar
