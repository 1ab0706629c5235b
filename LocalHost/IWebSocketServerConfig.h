#pragma once

#include <QObject>

namespace Velmar {
namespace LocalHost {

// What a program supplies to the local WebSocket server: its ports and its message handling.
class IWebSocketServerConfig : public QObject {
    Q_OBJECT
};

} // namespace LocalHost
} // namespace Velmar
