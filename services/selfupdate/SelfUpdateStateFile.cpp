#include "services/selfupdate/SelfUpdateStateFile.h"

#include "oslayer/AtomicFile.h"
#include "oslayer/JsonText.h"
#include "oslayer/WinError.h"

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

constexpr qint64 kMaxStateFileBytes = 64 * 1024;

const QString kStagedUpdate = QStringLiteral("stagedUpdate");
const QString kAttemptedUpdate = QStringLiteral("attemptedUpdate");
const QString kStateVersion = QStringLiteral("version");
const QString kStateAttempts = QStringLiteral("attempts");

QByteArray indented(const QString& top, const QJsonObject& inner)
{
    QJsonObject document;
    document.insert(top, inner);
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

// The object under `top`, or false with the parser's error.
bool parseInner(const QByteArray& content, const QString& top, QJsonObject& inner, QJsonParseError& error)
{
    const QJsonDocument document = oslayer::ParseJsonText(content, &error);
    if (error.error != QJsonParseError::NoError)
        return false;
    inner = document.object().value(top).toObject();
    return true;
}

} // namespace

bool selfUpdateEntryPresent(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

StateFileRead readSelfUpdateStateFile(const QString& path, QByteArray& content)
{
    content.clear();
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return errno == ENOENT ? StateFileRead::Missing : StateFileRead::Unreadable;
    if (!S_ISREG(st.st_mode))
        return StateFileRead::Unreadable;
    // O_NONBLOCK: whatever replaces the file between the look and the open never makes the open wait.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return StateFileRead::Unreadable;
    StateFileRead result = StateFileRead::Read;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result = StateFileRead::Unreadable;
    } else {
        content.resize(static_cast<int>(kMaxStateFileBytes));
        qint64 total = 0;
        while (total < kMaxStateFileBytes) {
            const ssize_t got = ::read(fd, content.data() + total, static_cast<size_t>(kMaxStateFileBytes - total));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                result = StateFileRead::Unreadable;
            if (got <= 0)
                break;
            total += got;
        }
        content.resize(result == StateFileRead::Read ? static_cast<int>(total) : 0);
    }
    ::close(fd);
    return result;
}

std::uint32_t replaceSelfUpdateStateFile(const QString& path, const QByteArray& content)
{
    return oslayer::ReplaceFileAtomically(QFile::encodeName(path).toStdString(), content.toStdString());
}

QByteArray stagedUpdateManifestText(const QString& version)
{
    QJsonObject inner;
    inner.insert(kStateVersion, version);
    return indented(kStagedUpdate, inner);
}

bool parseStagedUpdateManifest(const QByteArray& content, QString& version, QJsonParseError& error)
{
    QJsonObject inner;
    if (!parseInner(content, kStagedUpdate, inner, error))
        return false;
    version = inner.value(kStateVersion).toString();
    return true;
}

QByteArray circuitBreakerText(const QString& version, int attempts)
{
    QJsonObject inner;
    inner.insert(kStateVersion, version);
    inner.insert(kStateAttempts, attempts);
    return indented(kAttemptedUpdate, inner);
}

bool parseCircuitBreaker(const QByteArray& content, QString& version, int& attempts, QJsonParseError& error)
{
    QJsonObject inner;
    if (!parseInner(content, kAttemptedUpdate, inner, error))
        return false;
    version = inner.value(kStateVersion).toString();
    attempts = inner.value(kStateAttempts).toInt(0);
    return true;
}

bool isStateFileWriteFailure(std::uint32_t error)
{
    return error == oslayer::ERROR_DISK_FULL || error == oslayer::ERROR_HANDLE_DISK_FULL;
}

} // namespace Services
} // namespace Velmar
