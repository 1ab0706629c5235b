#include "services/selfupdate/StagedUpdateManifest.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Velmar {
namespace Services {

namespace {

constexpr qint64 kMaxManifestBytes = 64 * 1024;

} // namespace

StagedManifestRead readStagedUpdateManifestFile(const QString& path, QByteArray& content)
{
    content.clear();
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return errno == ENOENT ? StagedManifestRead::Missing : StagedManifestRead::Unreadable;
    if (!S_ISREG(st.st_mode))
        return StagedManifestRead::Unreadable;
    // O_NONBLOCK: a pipe put there between the look and the open never makes the open wait.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return StagedManifestRead::Unreadable;
    StagedManifestRead result = StagedManifestRead::Read;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result = StagedManifestRead::Unreadable;
    } else {
        content.resize(static_cast<int>(kMaxManifestBytes));
        qint64 total = 0;
        while (total < kMaxManifestBytes) {
            const ssize_t got = ::read(fd, content.data() + total, static_cast<size_t>(kMaxManifestBytes - total));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                result = StagedManifestRead::Unreadable;
            if (got <= 0)
                break;
            total += got;
        }
        content.resize(result == StagedManifestRead::Read ? static_cast<int>(total) : 0);
    }
    ::close(fd);
    return result;
}

QByteArray stagedUpdateManifestJson(const QString& version)
{
    QJsonObject inner;
    inner.insert(QStringLiteral("version"), version);
    QJsonObject document;
    document.insert(QStringLiteral("stagedUpdate"), inner);
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

bool parseStagedUpdateManifestJson(const QByteArray& content, QString& version, QJsonParseError& error)
{
    version.clear();
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError)
        return false;
    version = document.object().value(QStringLiteral("stagedUpdate")).toObject().value(QStringLiteral("version")).toString();
    return true;
}

} // namespace Services
} // namespace Velmar
