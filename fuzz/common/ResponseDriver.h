#pragma once
// Runs a REST response's body reader without a network: the response is made over a reply that
// never finishes (no event loop runs), and the body comes from a buffer.

#include "services/rest/NetworkReply.h"
#include "services/rest/OfflineModeReply.h"
#include "services/rest/VelmarAuthServiceClient.h"

#include <QBuffer>
#include <QByteArray>
#include <QNetworkRequest>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace VelmarFuzz {

// The response with its body reader in reach.
template <typename Response>
struct ExposedResponse : Response {
    template <typename... Args>
    explicit ExposedResponse(Args&&... args) : Response(std::forward<Args>(args)...)
    {
    }
    using Response::parseSuccessBody;

    bool parse(const QByteArray& body)
    {
        QBuffer device;
        device.setData(body);
        device.open(QIODevice::ReadOnly);
        return parseSuccessBody(&device);
    }
};

// A reply for the response to own; it is deleted with the response.
inline QNetworkReply* idleReply()
{
    return new Velmar::Services::OfflineModeReply(QNetworkAccessManager::GetOperation, QNetworkRequest(),
                                                  QNetworkReply::NoError);
}

inline Velmar::Services::AuthReply idleAuthReply()
{
    return Velmar::Services::AuthReply(idleReply(), {});
}

inline QByteArray bytes(const uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size));
}

} // namespace VelmarFuzz

namespace VelmarFuzz {

// The response with its whole reply handling in reach: the base's judgement of status and
// transport, then the body reader.
template <typename Response>
struct ProcessedResponse : Response {
    template <typename... Args>
    explicit ProcessedResponse(Args&&... args) : Response(std::forward<Args>(args)...)
    {
    }
    using Response::processReply;
};

// A finished reply with this status, Location text (none when empty) and body, as the network
// would hand it over.
inline Velmar::Services::NetworkReply* syntheticReply(int status, const QByteArray& location, const QByteArray& body)
{
    auto* reply = new Velmar::Services::NetworkReply(QNetworkAccessManager::GetOperation, QNetworkRequest());
    reply->setHttpStatusCode(status, QByteArray());
    if (!location.isEmpty())
        reply->setHeader(QNetworkRequest::LocationHeader, QUrl(QString::fromUtf8(location)));
    reply->setBody(body);
    return reply;
}

// Runs `Response` over a synthetic reply through its real reply handling; the response afterwards.
template <typename Response>
std::unique_ptr<ProcessedResponse<Response>> process(int status, const QByteArray& location, const QByteArray& body)
{
    std::unique_ptr<ProcessedResponse<Response>> response(
        new ProcessedResponse<Response>(syntheticReply(status, location, body)));
    response->processReply();
    return response;
}

} // namespace VelmarFuzz
