// Text messages of a WebSocket client through the server's parse into the setup's dispatch: any
// text may arrive, only JSON objects are dispatched, every answer is a typed object, and a page's
// message opens nothing but web addresses.

#include "LocalHost/WebSocketServer.h"
#include "ThinSetup/services/ThinSetupWebSocketServerConfig.h"
#include "ThinSetup/util/ThinSetupUIController.h"
#include "common/FuzzSupport.h"

#include "services/platform/PlatformServiceDesktop.h"

#include <QJsonObject>
#include <QUrl>
#include <QWebSocket>

using VelmarFuzz::check;
using namespace Velmar;

namespace {

struct Dispatch {
    Dispatch()
        : controller(nullptr, nullptr, nullptr),
          config(QSharedPointer<ThinSetup::ThinSetupWebSocketServerConfig>::create(&controller, QStringLiteral("en_US"))),
          handler(config.data(), config, &socket)
    {
        // Without an event loop the queued hops would only pile up: both ways run direct here.
        QObject::disconnect(&handler, nullptr, config.data(), nullptr);
        QObject::disconnect(config.data(), nullptr, &handler, nullptr);
        QObject::connect(&handler, &LocalHost::WebSocketConnectionHandler::pushMessageReceived, config.data(),
                         &ThinSetup::ThinSetupWebSocketServerConfig::onPushMessageReceived, Qt::DirectConnection);
        QObject::connect(config.data(), &LocalHost::IWebSocketServerConfig::newPushMessageAvailable,
                         [](const QJsonObject& message) {
                             check(!message.value(QStringLiteral("type")).toString().isEmpty(), "an answer has a type");
                         });
        Services::PlatformService::setUrlHandOverForTesting([](const QByteArray& url) {
            const QString scheme = QUrl::fromEncoded(url).scheme();
            check(scheme == QLatin1String("http") || scheme == QLatin1String("https"), "only web addresses open");
            return true;
        });
    }
    ThinSetup::ThinSetupUIController controller;
    QSharedPointer<ThinSetup::ThinSetupWebSocketServerConfig> config;
    QWebSocket socket;
    LocalHost::WebSocketConnectionHandler handler;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelmarFuzz::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Dispatch* dispatch = new Dispatch;
    dispatch->handler.onTextMessageReceived(QString::fromUtf8(reinterpret_cast<const char*>(data), int(size)));
    return 0;
}
