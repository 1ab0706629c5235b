#pragma once

#include <QObject>

class QEvent;
class QThread;

namespace Velmar {
namespace Services {

// Gives threads readable names for debuggers and the system's thread lists. One object names
// one thread, from inside it, and then deletes itself.
class ThreadNameSetter : public QObject {
    Q_OBJECT

public:
    // Names `thread` from its own event loop when it is running; a thread that is not running is
    // left as it is. `name` must stay valid until the thread has taken it (pass a literal).
    // Needs DebugService::init, which lets the name travel through the queued call.
    static void setThreadName(QThread* thread, const char* name);
    static void setCurrentThreadName(const char* name);

protected:
    Q_INVOKABLE void _setName(const char* name);

    bool event(QEvent* event) override;
};

} // namespace Services
} // namespace Velmar
