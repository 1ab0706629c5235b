// Bytes of one connection through the local HTTP server's request parse: the request line,
// version, header block and route, fed as a client would send them, in two arrivals; a request for
// the setup's page then goes to the page service over a branding folder of its own, whose answer
// (redirect, file, range) must stay inside that folder and match its headers.

#include "common/FuzzSupport.h"

#include "LocalHost/HttpRequestParser.h"
#include "LocalHost/IService.h"
#include "ThinSetup/services/MainPageService.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace {

using namespace Velmar::Sdk::LocalHost;
using VelmarFuzz::check;

const QByteArray kSecret = QByteArrayLiteral("SECRET-OUTSIDE-THE-PAGE");

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    check(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(), "scratch file written");
}

// <scratch>/branding/ with a page, a 1000-byte file and a link out; the secret lies beside it.
Velmar::ThinSetup::LocalHost::MainPageService* pageService()
{
    static Velmar::ThinSetup::LocalHost::MainPageService* service = [] {
        const QString scratch = QString::fromStdString(VelmarFuzz::scratchFolder());
        const QString branding = scratch + QStringLiteral("/branding/");
        writeFile(branding + QStringLiteral("index.html"), "<html>page</html>");
        writeFile(branding + QStringLiteral("data.bin"), QByteArray(1000, 'd'));
        writeFile(scratch + QStringLiteral("/secret.html"), kSecret);
        QFile::link(scratch + QStringLiteral("/secret.html"), branding + QStringLiteral("outward.html"));
        return new Velmar::ThinSetup::LocalHost::MainPageService(
            nullptr, QStringLiteral("/static/thinsetup"), { branding, QStringLiteral(":/Resources/html") });
    }();
    return service;
}

IService* routes(const QString& path)
{
    static IService* getService = [] {
        auto* service = new IService;
        service->method = QStringLiteral("GET");
        return service;
    }();
    if (path.toLower().startsWith(QLatin1String("/static/thinsetup")))
        return pageService();
    return path.startsWith(QLatin1String("/static/")) ? getService : nullptr;
}

// The page service's answer: a status it may give, a body that its headers describe, and never a
// byte from outside the branding folder.
void checkPageAnswer(const RequestInfo& request)
{
    const ResponseInfo response = pageService()->process(request);
    const int status = response.status;
    check(status == 200 || status == 206 || status == 302 || status == 304 || status == 404 || status == 416,
          "a status the page service gives");
    QByteArray body = response.body;
    if (response.bodyDevice) {
        const qint64 size = response.bodyDevice->size();
        body = response.bodyDevice->readAll();
        check(body.size() == size, "the device's size is what it reads");
    }
    check(!body.contains(kSecret), "nothing from outside the page's folder");
    if (status == 206) {
        const QString range = response.headers.value(QStringLiteral("Content-Range"));
        check(range.startsWith(QLatin1String("bytes ")) && !body.isEmpty(), "a partial answer names its range");
    }
    if (status == 304 || status == 302)
        check(body.isEmpty(), "no body for a redirect or an unchanged file");
}

void parse(const QByteArray& bytes, int split)
{
    RequestParser parser;
    const QByteArray first = bytes.left(split);
    RequestParser::Step step = parser.run(first, routes);
    check(parser.position() <= first.size(), "read position past the buffer");
    if (step == RequestParser::Step::Wait)
        step = parser.run(bytes, routes);
    check(parser.position() <= bytes.size(), "read position past the buffer");
    if (step == RequestParser::Step::Answer)
        check(parser.status() != 200 && parser.state() == RequestParser::Done, "an answer without a status");
    if (step == RequestParser::Step::Dispatch) {
        check(parser.status() == 200 && parser.service(), "a dispatch without a service");
        if (parser.service() == pageService())
            checkPageAnswer(parser.request());
    }
    ResponseInfo response;
    response.status = parser.status();
    responseHead(response, parser.request().header(QStringLiteral("origin")), QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VelmarFuzz::silenceQt();
    if (size > kMaxRequestBytes)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    parse(bytes, bytes.size());
    parse(bytes, bytes.size() / 2);
    return 0;
}
