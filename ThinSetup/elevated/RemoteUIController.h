#pragma once

#include "ThinSetup/util/ThinSetupContainers.h"
#include "ThinSetup/util/ThinSetupError.h"

#include <QObject>
#include <QPointer>

class QWebSocket;

namespace Velmar {
namespace ThinSetup {

class GetWebSocketAddressServiceResponse;

// The elevated copy's link to the first copy's page: asks the first copy's local HTTP server for
// its WebSocket address, connects, and sends every progress value and error of the elevated flow
// as one JSON text frame. Nothing is queued: what comes before the link is up, or after it broke,
// is lost. The link is made only to the same program on this machine's loopback address: the
// listener of the HTTP port and of the WebSocket port must run this very executable, and the
// address must be "ws://127.0.0.1:<port>/". Lives on the elevated copy's second thread.
class RemoteUIController : public QObject {
    Q_OBJECT

public:
    // How long closeRemoteUI waits for the first copy at most.
    static constexpr int kCloseWaitMs = 2000;

    // `firstCopyPort`: the first copy's local HTTP port, where the address is asked.
    explicit RemoteUIController(quint16 firstCopyPort = 3219) : mFirstCopyPort(firstCopyPort) {}
    ~RemoteUIController() override;

    Q_INVOKABLE void startRemoteUI();
    // Closes the link normally and waits, at most `timeoutMs`, until the first copy has answered
    // the close, so that every frame sent before has reached it. Called before the process ends,
    // by a blocking call from another thread without arguments: Qt hands a blocking call's
    // arguments over on the caller's stack, unseen by ThreadSanitizer.
    Q_INVOKABLE void closeRemoteUI(int timeoutMs = kCloseWaitMs);

signals:
    void remoteUIConnected();

public slots:
    void onReceivedInstallationProgress(Velmar::ThinSetup::ThinSetupInstallationProgress progress);
    void onReceivedThinSetupController_error(Velmar::ThinSetup::ThinSetupError error);
    void onGetWebSocketUrlComplete();
    void onWebSocketConnected();

private:
    void connectWebSocket(const QString& address);
    void send(const QJsonObject& message);

    QPointer<GetWebSocketAddressServiceResponse> mAddressResponse;
    QWebSocket* mSocket = nullptr; // a child of this controller
    quint16 mFirstCopyPort;
};

} // namespace ThinSetup
} // namespace Velmar
