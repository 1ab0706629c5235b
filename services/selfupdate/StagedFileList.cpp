#include "services/selfupdate/StagedFileList.h"

#include "oslayer/Account.h"
#include "oslayer/AtomicFile.h"
#include "oslayer/ConfinedPath.h"
#include "oslayer/KnownFolders.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/RootVariable.h"
#include "oslayer/UniqueFd.h"
#include "services/log/Logger.h"
#include "services/platform/PlatformServiceFolders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Velmar {
namespace Services {
namespace StagedFileList {

namespace {

constexpr qint64 kLargestList = 16 << 20;
constexpr int kDigestHexSize = 64;

QString ownFolder()
{
    return QDir::cleanPath(PlatformService::localAppDataPath() + QStringLiteral("/StagedUpdate"));
}

QByteArray digestOf(const QByteArray& text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex();
}

// The whole regular file at `path`, read without following a link or waiting on a pipe.
bool readList(const QString& path, QByteArray& text, uid_t& owner, mode_t& mode)
{
    const oslayer::UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return readOpened(fd, text, owner, mode);
}

// The list that a requester pinned on the command line, read only where it is that account's own:
// the list's place in the profile of an account (the requester, when a launcher or root names it), reached
// without following a link on the way, in a folder of that account's that no other account may
// change, and the account's own regular file. Root never reads another file for a caller, so its
// answer ("the digest matches" or not) tells nothing of a file the caller may not read itself.
bool readPinnedList(const QString& path, QByteArray& text, QString& why)
{
    const QString profile = QString::fromStdString(oslayer::KnownFolderPath(oslayer::CSIDL_PROFILE));
    const QString users = QString::fromStdString(oslayer::MachineRootPath("C/Users")) + QLatin1Char('/');
    const QString name = path.startsWith(users) ? path.mid(users.size()).section(QLatin1Char('/'), 0, 0) : QString();
    if (profile.isEmpty() || !ownPath().startsWith(profile + QLatin1Char('/')) || name.isEmpty()
        || path != users + name + ownPath().mid(profile.size())) {
        why = QStringLiteral("The staged files' list is not in an account's own profile: ") + path;
        return false;
    }
    const uid_t account = oslayer::AccountIdOfName(name.toStdString());
    const uid_t requester = oslayer::RequestingAccount();
    if (account == static_cast<uid_t>(-1) || (requester != static_cast<uid_t>(-1) && requester != account)) {
        why = QStringLiteral("The staged files' list is not the requesting account's own: ") + path;
        return false;
    }
    std::string folded;
    std::string file;
    oslayer::UniqueFd folder;
    struct stat st {};
    if (oslayer::FoldConfinedPath(path.toStdString(), folded) != 0
        || oslayer::OpenParentNoFollow(folded, folder, file) != 0 || ::fstat(folder.get(), &st) != 0
        || st.st_uid != account || (st.st_mode & 022) != 0) {
        why = QStringLiteral("The staged files' list is not in a folder of the requesting account's alone: ") + path;
        return false;
    }
    const oslayer::UniqueFd fd(::openat(folder.get(), file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    uid_t owner = 0;
    mode_t mode = 0;
    if (!readOpened(fd, text, owner, mode) || owner != account || (mode & 022) != 0) {
        why = QStringLiteral("The staged files' list is missing or is not the requesting account's own file: ") + path;
        return false;
    }
    return true;
}

} // namespace

QString key(const QString& relative)
{
    return relative.toLower().replace(QLatin1Char('\\'), QLatin1Char('/'));
}

bool parse(const QByteArray& text, QHash<QString, QByteArray>& hashes)
{
    hashes.clear();
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        if (line.size() < kDigestHexSize + 2 || line.at(kDigestHexSize) != ' ')
            return false;
        hashes.insert(QString::fromUtf8(line.mid(kDigestHexSize + 1)), line.left(kDigestHexSize));
    }
    return true;
}

bool readOpened(const oslayer::UniqueFd& fd, QByteArray& text, uid_t& owner, mode_t& mode)
{
    struct stat st {};
    if (!fd.isValid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kLargestList)
        return false;
    owner = st.st_uid;
    mode = st.st_mode;
    text.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        text.append(buffer, static_cast<int>(got));
        if (text.size() > kLargestList)
            return false;
    }
}

QByteArray linkDigest(const QString& target)
{
    // Tagged: a link and a file that holds its text have different digests.
    return digestOf(QByteArrayLiteral("link\0") + target.toUtf8());
}

QString ownPath()
{
    return ownFolder() + QStringLiteral("/files.sha256");
}

bool save(const QMap<QString, QByteArray>& files)
{
    QByteArray text;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        text += it.value().toHex() + ' ' + key(it.key()).toUtf8() + '\n';
    // The folder is this account's alone: made so, and a folder others may write is not used.
    const QByteArray folder = QFile::encodeName(ownFolder());
    QDir().mkpath(ownFolder());
    struct stat st {};
    if (::lstat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
        || ::chmod(folder.constData(), 0700) != 0) {
        LOG_ERROR << "Unable to keep the staged files' list in the account's own folder: " << ownFolder();
        return false;
    }
    const oslayer::DWORD result = oslayer::WriteFileAtomically(QFile::encodeName(ownPath()).toStdString(),
                                                               text.toStdString(), 0600);
    if (result != 0) {
        LOG_ERROR << "Unable to write the staged files' list: " << ownPath() << " ; " << result;
        return false;
    }
    return true;
}

QString argument()
{
    QByteArray text;
    uid_t owner = 0;
    mode_t mode = 0;
    if (!readList(ownPath(), text, owner, mode) || owner != ::geteuid())
        return QString();
    return QString::fromLatin1(digestOf(text)) + QLatin1Char(':') + ownPath();
}

bool loadTrusted(const QString& argument, QHash<QString, QByteArray>& hashes, QString& why)
{
    QByteArray text;
    uid_t owner = 0;
    mode_t mode = 0;
    if (!argument.isEmpty()) {
        // Pinned by the requester's command line: its digest decides, of the requester's own list.
        const QString digest = argument.left(kDigestHexSize).toLower();
        const QString path = argument.mid(kDigestHexSize + 1);
        if (argument.size() <= kDigestHexSize || argument.at(kDigestHexSize) != QLatin1Char(':')) {
            why = QStringLiteral("The staged files' list is not named as a digest and a path: ") + argument;
            return false;
        }
        if (!readPinnedList(path, text, why))
            return false;
        if (QString::fromLatin1(digestOf(text)) != digest) {
            why = QStringLiteral("The staged files' list is not the one the requester named: ") + path;
            return false;
        }
    } else {
        // The running account's own list: its own file in its own folder, which no one else writes.
        const QString path = ownPath();
        struct stat folder {};
        if (!readList(path, text, owner, mode) || owner != ::geteuid() || (mode & 022) != 0
            || ::lstat(QFile::encodeName(ownFolder()).constData(), &folder) != 0 || !S_ISDIR(folder.st_mode)
            || folder.st_uid != ::geteuid() || (folder.st_mode & 022) != 0) {
            why = QStringLiteral("No staged files' list of this account: ") + path;
            return false;
        }
    }
    if (!parse(text, hashes)) {
        why = QStringLiteral("The staged files' list cannot be read.");
        return false;
    }
    return true;
}

} // namespace StagedFileList
} // namespace Services
} // namespace Velmar
