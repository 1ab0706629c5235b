#pragma once
// Starts the product's web-helper service ("Velmar Web Helper Service") through the service
// control manager when it is installed and not running yet.

#include <QObject>

namespace Velmar {
namespace Services {
namespace ResponderService {

class ResponderServiceManager : public QObject {
    Q_OBJECT

public:
    // The one instance, made on first use (thread-safe) and destroyed when the program ends.
    static ResponderServiceManager* instance();

    // True when the service is installed and not running.
    bool canStartService();
    // Starts the service when canStartService(); with `overrideSetting` it gets "/overrideSetting".
    // Blocks for the duration of the start.
    void startResponderService(bool overrideSetting);

    bool known() const { return mKnown; }
    bool running() const { return mRunning; }

public slots:
    void onAsyncStartFinished(bool started);

private:
    ResponderServiceManager() = default;
    void logStartOutcome(bool started);

    bool mKnown = false;
    bool mRunning = false;
};

} // namespace ResponderService
} // namespace Services
} // namespace Velmar
