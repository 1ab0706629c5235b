#include "LocalPlatform.h"

#include <QFile>

namespace VelmarTest {

LocalPlatform::LocalPlatform()
    : mLatch(std::make_shared<ResponseLatch>())
{
    for (Route route : {Route::Query, Route::Eula, Route::Package})
        mServer.routePrefix("GET", prefix(route), [this, route](const HttpRequest& request) { return answer(route, request); });
    for (const char* events : {"/hdLegacyEvents", "/zunraEvents", "/sorvelEvents"})
        mTelemetry.route("POST", events, HttpResponse {});
}

QString LocalPlatform::telemetryServer() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(mTelemetry.port());
}

LocalPlatform::~LocalPlatform()
{
    releaseStalled();
}

const char* LocalPlatform::prefix(Route route)
{
    switch (route) {
    case Route::Query:
        return kQueryPrefix;
    case Route::Eula:
        return kEulaPrefix;
    case Route::Package:
        break;
    }
    return kPackagePrefix;
}

QString LocalPlatform::updateUrlTemplate() const
{
    return mServer.url(QString::fromLatin1(kQueryPrefix)).toString()
           + QStringLiteral("%1/%2/%3?platform=%4&osVersion=%5&servicePackVersion=%6&priority=%7");
}

QString LocalPlatform::eulaUrl() const
{
    std::lock_guard<std::mutex> hold(mLock);
    return mServer.url(QString::fromLatin1(kEulaPrefix) + mRelease.eulaFileName).toString();
}

QString LocalPlatform::packageUrl() const
{
    std::lock_guard<std::mutex> hold(mLock);
    return mServer.url(QString::fromLatin1(kPackagePrefix) + mRelease.packageFileName).toString();
}

QByteArray LocalPlatform::updateAnswer() const
{
    const PlatformRelease r = release();
    const auto element = [](const char* name, const QString& text) {
        return QStringLiteral("<%1>%2</%1>").arg(QLatin1String(name), text.toHtmlEscaped());
    };
    const QString xml = QStringLiteral("<update>") + element("version", r.version) + element("buildType", r.buildType)
                        + element("downloadURL", packageUrl()) + element("updateRule", r.updateRule)
                        + element("eulaVersion", r.eulaVersion) + element("eulaURL", eulaUrl())
                        + QStringLiteral("</update>");
    return xml.toUtf8();
}

void LocalPlatform::setRelease(const PlatformRelease& release)
{
    std::lock_guard<std::mutex> hold(mLock);
    mRelease = release;
}

PlatformRelease LocalPlatform::release() const
{
    std::lock_guard<std::mutex> hold(mLock);
    return mRelease;
}

void LocalPlatform::script(Route route, Fault fault, int times)
{
    std::lock_guard<std::mutex> hold(mLock);
    mScripts[int(route)] = Script{fault, times};
}

void LocalPlatform::releaseStalled()
{
    std::shared_ptr<ResponseLatch> latch;
    {
        std::lock_guard<std::mutex> hold(mLock);
        latch = mLatch;
        mLatch = std::make_shared<ResponseLatch>(); // a later stall waits for the next release
        // A request is recorded before it is answered: one that had arrived but whose answer was
        // not made yet is released too, not held by the next latch.
        mReleasedThrough = mServer.requestCount();
    }
    latch->release();
}

QList<HttpRequest> LocalPlatform::requests(Route route) const
{
    QList<HttpRequest> found;
    const QByteArray start = prefix(route);
    for (const HttpRequest& request : mServer.requests())
        if (request.path().startsWith(start))
            found.append(request);
    return found;
}

HttpResponse LocalPlatform::answer(Route route, const HttpRequest& request)
{
    Fault fault = Fault::None;
    std::shared_ptr<ResponseLatch> latch;
    {
        std::lock_guard<std::mutex> hold(mLock);
        Script& s = mScripts[int(route)];
        if (s.remaining != 0) {
            fault = s.fault;
            if (s.remaining > 0)
                --s.remaining;
        }
        if (request.number > mReleasedThrough)
            latch = mLatch;
    }
    HttpResponse response;
    switch (fault) {
    case Fault::NotFound:
        response.status = 404;
        return response;
    case Fault::ServerCode:
        response.status = 404;
        response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/xml")));
        response.body = "<error code=\"10102\"/>";
        return response;
    case Fault::Damaged:
    case Fault::None:
    case Fault::Stall:
    case Fault::Slow:
        break;
    }
    response = normalAnswer(route, request);
    if (fault == Fault::Stall && latch)
        response.latch = latch;
    if (fault == Fault::Slow)
        response.bytesPerSecond = slowBytesPerSecond();
    if (fault == Fault::Damaged && response.status == 200)
        damage(response);
    return response;
}

void LocalPlatform::damage(HttpResponse& response)
{
    QByteArray body = response.body;
    if (response.source.isSet())
        body = response.source.read(0, static_cast<int>(response.source.size));
    const int middle = body.size() / 2;
    for (int i = middle; i < middle + 64 && i < body.size(); ++i)
        body[i] = static_cast<char>(body[i] ^ 0xFF);
    response.source = BodySource();
    response.body = body;
}

HttpResponse LocalPlatform::normalAnswer(Route route, const HttpRequest& request) const
{
    const PlatformRelease r = release();
    HttpResponse response;
    const QByteArray name = request.path().mid(int(qstrlen(prefix(route))));
    switch (route) {
    case Route::Query:
        response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/xml")));
        response.body = updateAnswer();
        return response;
    case Route::Eula:
        if (name != r.eulaFileName.toUtf8())
            break;
        response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html")));
        response.body = r.eula;
        return response;
    case Route::Package:
        if (name != r.packageFileName.toUtf8() || r.packagePath.isEmpty() || !QFile::exists(r.packagePath))
            break;
        response = rangeResponse(request, BodySource::file(r.packagePath));
        response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/zip")));
        return response;
    }
    response.status = 404;
    return response;
}

} // namespace VelmarTest
