#include "services/selfupdate/PackageFileList.h"

#include "oslayer/EmbeddedSignature.h"
#include "oslayer/RetryingCalls.h"
#include "oslayer/UniqueFd.h"
#include "services/crypto/CryptoService.h"
#include "services/selfupdate/StagedFileList.h"

#include <QCryptographicHash>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace Velmar {
namespace Services {
namespace PackageFileList {

const char* const kFileName = "VelmarPackageFiles.sha256";

namespace {

// Writes `bytes` to a new file of this process alone: what is checked there and then read back is
// what was read, whatever happens to the staged file meanwhile.
oslayer::UniqueFd privateCopy(const QByteArray& bytes)
{
    oslayer::UniqueFd fd(::memfd_create("velmar-package-files", MFD_CLOEXEC));
    if (fd.isValid() && !oslayer::WriteAll(fd.get(), bytes.constData(), static_cast<size_t>(bytes.size())))
        return oslayer::UniqueFd();
    return fd;
}

const QByteArray kVersionPrefix = QByteArrayLiteral("version ");

} // namespace

QByteArray versionLine(const QString& version)
{
    return kVersionPrefix + version.toUtf8() + '\n';
}

bool load(int folder, QHash<QString, QByteArray>& hashes, QString& version, QString& why)
{
    hashes.clear();
    version.clear();
    QByteArray bytes;
    uid_t owner = 0;
    mode_t mode = 0;
    const oslayer::UniqueFd staged(
        folder < 0 ? -1 : ::openat(folder, kFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!StagedFileList::readOpened(staged, bytes, owner, mode)) {
        why = QStringLiteral("The package carries no list of its files: ") + QLatin1String(kFileName);
        return false;
    }
    const oslayer::UniqueFd copy = privateCopy(bytes);
    const std::string copyPath = "/proc/self/fd/" + std::to_string(copy.get());
    std::string body;
    std::string signature;
    if (!copy.isValid() || !CryptoService::isValidYarroCertificate(QString::fromStdString(copyPath))
        || oslayer::ReadEmbeddedSignature(copyPath, body, signature) != oslayer::ERROR_SUCCESS) {
        why = QStringLiteral("The package's list of its files is not signed by the maker: ") + QLatin1String(kFileName);
        return false;
    }
    const QByteArray text = QByteArray::fromStdString(body);
    const int firstEnd = text.indexOf('\n');
    const QByteArray first = text.left(firstEnd).trimmed();
    if (firstEnd < 0 || !first.startsWith(kVersionPrefix) || first.size() == kVersionPrefix.size()) {
        why = QStringLiteral("The package's list of its files names no version: ") + QLatin1String(kFileName);
        return false;
    }
    QHash<QString, QByteArray> listed;
    if (!StagedFileList::parse(text.mid(firstEnd + 1), listed)) {
        why = QStringLiteral("The package's list of its files cannot be read: ") + QLatin1String(kFileName);
        return false;
    }
    for (auto it = listed.cbegin(); it != listed.cend(); ++it)
        hashes.insert(StagedFileList::key(it.key()), it.value().toLower());
    hashes.insert(StagedFileList::key(QLatin1String(kFileName)),
                  QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    version = QString::fromUtf8(first.mid(kVersionPrefix.size()).trimmed());
    return true;
}

} // namespace PackageFileList
} // namespace Services
} // namespace Velmar
