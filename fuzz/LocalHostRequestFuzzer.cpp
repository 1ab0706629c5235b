// Bytes of one connection through the local HTTP server's request parse: the request line,
// version, header block and route, fed as a client would send them, in two arrivals.

#include "common/FuzzSupport.h"

#include "LocalHost/HttpRequestParser.h"
#include "LocalHost/IService.h"

#include <QByteArray>
#include <QCoreApplication>

namespace {

using namespace Velmar::Sdk::LocalHost;
using VelmarFuzz::check;

IService* routes(const QString& path)
{
    static IService* getService = [] {
        auto* service = new IService;
        service->method = QStringLiteral("GET");
        return service;
    }();
    return path.startsWith(QLatin1String("/static/")) ? getService : nullptr;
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
    if (step == RequestParser::Step::Dispatch)
        check(parser.status() == 200 && parser.service(), "a dispatch without a service");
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
