#include "ThinSetup/services/MainPageService.h"

#include "ThinSetup/services/FileSection.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace Velmar {
namespace ThinSetup {
namespace LocalHost {

using Velmar::Sdk::LocalHost::RequestInfo;
using Velmar::Sdk::LocalHost::ResponseInfo;

namespace {

const QByteArray kNotFoundBody = QByteArrayLiteral("<html><body><h1>404 Not Found</h1></body></html>");

bool isBuiltIn(const QString& path)
{
    return path.startsWith(QLatin1String(":/"));
}

// A file on disk must stay inside its root once every link is resolved (a link in a branding
// folder may point anywhere).
bool liesInsideRoot(const QString& root, const QString& full)
{
    if (isBuiltIn(root))
        return true;
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    const QString canonicalFile = QFileInfo(full).canonicalFilePath();
    return !canonicalRoot.isEmpty() && canonicalFile.startsWith(canonicalRoot + QLatin1Char('/'));
}

qint64 decimal(const QString& text, bool* ok = nullptr)
{
    return text.toLongLong(ok, 10);
}

} // namespace

bool isPagePathConfined(const QString& path)
{
    if (path.contains(QLatin1Char('\\')) || path.contains(QChar(0)))
        return false;
    const QStringList segments = path.split(QLatin1Char('/'));
    return !segments.contains(QStringLiteral(".."));
}

MainPageService::MainPageService(QObject* parent, const QString& prefix, const QStringList& roots)
    : IService(parent), m_prefix(prefix), m_roots(roots), m_salt(QUuid::createUuid().toString())
{
    method = QStringLiteral("GET");
    const std::pair<const char*, const char*> types[] = {
        { "html", "text/html; charset=utf-8" },
        { "htm", "text/html; charset=utf-8" },
        { "js", "application/javascript" },
        { "css", "text/css" },
        { "png", "image/png" },
        { "jpg", "image/jpeg" },
        { "gif", "image/gif" },
        { "svg", "image/svg+xml" },
        { "mp4", "video/mp4" },
        { "webm", "video/webm" },
        { "eot", "application/vnd.ms-fontobject" },
        { "ttf", "application/font-sfnt" },
        { "woff", "application/font-woff" },
        { "woff2", "font/woff2" },
    };
    for (const auto& type : types)
        m_contentTypes.insert(QLatin1String(type.first), QLatin1String(type.second));
}

ResponseInfo MainPageService::process(const RequestInfo& request)
{
    ResponseInfo response;
    response.reset();
    const QString fullPath = request.url.path(QUrl::FullyDecoded);
    QString path = fullPath;
    if (path.startsWith(m_prefix, Qt::CaseInsensitive))
        path = path.mid(m_prefix.size());

    const int dot = path.lastIndexOf(QLatin1Char('.'));
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const bool namesFile = slash != -1 && dot != -1 && dot > slash;
    const bool namesFolder = !path.isEmpty() && slash == path.size() - 1;
    if (!namesFile && !namesFolder) {
        QUrl location = request.url;
        location.setPath(fullPath + QLatin1Char('/'), QUrl::DecodedMode);
        response.status = 302;
        // Encoded: a decoded path could carry line breaks into the header block.
        response.headers.insert(QStringLiteral("Location"), location.toString(QUrl::FullyEncoded));
        return response;
    }
    if (path.endsWith(QLatin1Char('/')))
        path += QStringLiteral("index.html");
    const QString contentType = m_contentTypes.value(path.mid(path.lastIndexOf(QLatin1Char('.')) + 1).toLower());

    QString full;
    QSharedPointer<QFile> file;
    if (!isPagePathConfined(path) || !openFromRoots(path, full, file)) {
        response.status = 404;
        response.body = kNotFoundBody;
        response.headers.insert(QStringLiteral("Content-Type"), QStringLiteral("text/html"));
        return response;
    }
    response.headers.insert(QStringLiteral("Content-Type"), contentType);
    response.headers.insert(QStringLiteral("Accept-Ranges"), QStringLiteral("bytes"));
    const QString tag = entityTag(full, *file);
    if (request.header(QStringLiteral("If-None-Match")) == tag) {
        response.status = 304;
        return response;
    }
    response.headers.insert(QStringLiteral("ETag"), tag);
    response.bodyDevice = file;
    applyRange(request, full, tag, response);
    return response;
}

bool MainPageService::openFromRoots(const QString& path, QString& full, QSharedPointer<QFile>& file) const
{
    for (const QString& root : m_roots) {
        const QString candidate = root + path;
        if (!QFileInfo(candidate).isFile() || !liesInsideRoot(root, candidate))
            continue;
        auto opened = QSharedPointer<QFile>::create(candidate);
        if (!opened->open(QIODevice::ReadOnly))
            continue;
        full = candidate;
        file = opened;
        return true;
    }
    return false;
}

QString MainPageService::entityTag(const QString& full, const QFile& file) const
{
    QCryptographicHash digest(QCryptographicHash::Md5);
    digest.addData(full.toUtf8());
    if (isBuiltIn(full))
        digest.addData(m_salt.toUtf8());
    else
        digest.addData(QFileInfo(file).lastModified().toString(Qt::TextDate).toUtf8());
    return QLatin1Char('"') + QString::fromLatin1(digest.result().toHex()) + QLatin1Char('"');
}

void MainPageService::applyRange(const RequestInfo& request, const QString& full, const QString& tag,
                                 ResponseInfo& response) const
{
    const QString range = request.header(QStringLiteral("Range"));
    const QString ifRange = request.header(QStringLiteral("If-Range"));
    if (range.isEmpty() || !range.startsWith(QLatin1String("bytes="), Qt::CaseInsensitive)
        || !(ifRange.isEmpty() || ifRange == tag))
        return;
    const qint64 size = response.bodyDevice->size();
    const int dash = range.indexOf(QLatin1Char('-'));
    if (dash < 0)
        return;
    const QString first = range.mid(6, dash - 6);
    const QString last = range.mid(dash + 1);
    qint64 start = decimal(first);
    bool endOk = false;
    qint64 end = decimal(last, &endOk);
    if (first.trimmed().isEmpty() && endOk) {
        // "bytes=-N": the last N bytes.
        start = qMax<qint64>(0, size - end);
        end = size - 1;
        if (end - start + 1 <= 0 || size == 0)
            start = size;
    } else if (last.isEmpty() || end < start || end >= size) {
        end = size - 1;
    }
    if (start >= size || start < 0) {
        // Nothing of the file lies in the range.
        response.status = 416;
        response.headers.remove(QStringLiteral("ETag"));
        response.headers.insert(QStringLiteral("Content-Range"), QStringLiteral("bytes */%1").arg(size));
        response.bodyDevice.reset();
        return;
    }
    response.status = 206;
    response.headers.insert(QStringLiteral("Content-Range"),
                            QStringLiteral("bytes %1-%2/%3").arg(start).arg(end).arg(size));
    auto section = QSharedPointer<FileSection>::create(full, start, end - start + 1);
    if (section->open(QIODevice::ReadOnly)) {
        response.bodyDevice = section;
        return;
    }
    const QSharedPointer<QIODevice> file = response.bodyDevice;
    file->seek(start);
    response.body = file->read(end - start + 1);
    response.bodyDevice.reset();
}

} // namespace LocalHost
} // namespace ThinSetup
} // namespace Velmar
