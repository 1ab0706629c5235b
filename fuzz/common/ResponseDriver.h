#pragma once
// Runs a REST response's body reader without a network: the response is made over a reply that
// never finishes (no event loop runs), and the body comes from a buffer.

#include "services/rest/OfflineModeReply.h"
#include "services/rest/VelmarAuthServiceClient.h"

#include <QBuffer>
#include <QByteArray>
#include <QNetworkRequest>

#include <cstddef>
#include <cstdint>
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
