#include "ThinSetup/util/RequesterAccess.h"

#include "oslayer/Impersonation.h"
#include "oslayer/RootVariable.h"
#include "oslayer/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace Velmar {
namespace ThinSetup {

namespace {

constexpr uid_t kNoAccount = static_cast<uid_t>(-1);
constexpr uid_t kUnnamedAccount = static_cast<uid_t>(-2);

// Opens `path` for reading as the requesting account (see readFileForRequester).
oslayer::DWORD openAsRequester(const QString& path, oslayer::UniqueFd& file)
{
    const uid_t requester = oslayer::RequestingAccount();
    // A launcher's statement that names no account number: nobody whose rights could be taken.
    if (requester == kUnnamedAccount || requester == kNoAccount)
        return oslayer::ERROR_ACCESS_DENIED;
    // Relative to the folder the account started in; "." and ".." folded, as no link is followed.
    const std::string absolute = QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath())).toStdString();
    return oslayer::OpenRegularFileForReadingAs(requester, absolute, file);
}

QString refusal(oslayer::DWORD error)
{
    switch (error) {
    case oslayer::ERROR_CANT_RESOLVE_FILENAME:
        return QStringLiteral("a link on the way or at the end");
    case oslayer::ERROR_ACCESS_DENIED:
        return QStringLiteral("not a regular file the requesting account may read");
    case oslayer::ERROR_BAD_PATHNAME:
        return QStringLiteral("not a plain path");
    default:
        return QStringLiteral("error %1").arg(error);
    }
}

} // namespace

bool actsForAnotherAccount()
{
    return ::geteuid() == 0 && oslayer::RequestingAccount() != kNoAccount;
}

RequesterFileRead readFileForRequester(const QString& path, qint64 maxBytes, QByteArray& content, QString& why)
{
    content.clear();
    if (!actsForAnotherAccount()) {
        QFile file(path);
        if (!file.exists()) {
            why = QStringLiteral("it does not exist");
            return RequesterFileRead::Missing;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            why = QStringLiteral("it cannot be opened");
            return RequesterFileRead::Refused;
        }
        content = file.readAll();
        return RequesterFileRead::Read;
    }
    oslayer::UniqueFd file;
    const oslayer::DWORD opened = openAsRequester(path, file);
    if (opened == oslayer::ERROR_FILE_NOT_FOUND || opened == oslayer::ERROR_PATH_NOT_FOUND) {
        why = QStringLiteral("it does not exist for the requesting account");
        return RequesterFileRead::Missing;
    }
    if (opened != oslayer::ERROR_SUCCESS || !file.isValid()) {
        why = QStringLiteral("refused for the requesting account: ") + refusal(opened);
        return RequesterFileRead::Refused;
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || st.st_size > maxBytes) {
        why = QStringLiteral("refused: larger than %1 bytes").arg(maxBytes);
        return RequesterFileRead::Refused;
    }
    // One byte more than the bound tells a file that grew since it was measured.
    content.resize(static_cast<int>(maxBytes + 1));
    qint64 got = 0;
    while (got < content.size()) {
        const ssize_t n = ::read(file.get(), content.data() + got, static_cast<size_t>(content.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            content.clear();
            why = QStringLiteral("it cannot be read, errno %1").arg(errno);
            return RequesterFileRead::Refused;
        }
        if (n == 0)
            break;
        got += n;
    }
    if (got > maxBytes) {
        content.clear();
        why = QStringLiteral("refused: larger than %1 bytes").arg(maxBytes);
        return RequesterFileRead::Refused;
    }
    content.resize(static_cast<int>(got));
    return RequesterFileRead::Read;
}

bool requesterFileExists(const QString& path)
{
    if (!actsForAnotherAccount())
        return QFileInfo::exists(path);
    oslayer::UniqueFd file;
    return openAsRequester(path, file) == oslayer::ERROR_SUCCESS && file.isValid();
}

} // namespace ThinSetup
} // namespace Velmar
