#pragma once

#include "oslayer/Events.h"

#include <QObject>

namespace Velmar {
namespace ThinSetup {

// Waits on its own thread until another start of the setup asks a silent copy to show its window
// (the event "VelmarThinSetupShowUITripwire"), or until the cancel event is set; then deletes
// itself.
class ShowUITripwire : public QObject {
    Q_OBJECT

public:
    explicit ShowUITripwire(oslayer::EventHandle cancelEvent);

public slots:
    void run();

signals:
    void showUITriggered();

private:
    oslayer::EventHandle mCancelEvent;
};

} // namespace ThinSetup
} // namespace Velmar
