#include "services/debug/ThreadNameSetter.h"

#include "oslayer/Threads.h"

#include <QEvent>
#include <QThread>

#include <mutex>

namespace Velmar {
namespace Services {

namespace {

// Orders everything the naming thread did to a setter (and to its queued call) before the named
// thread looks at them: the call is queued under this lock, and the setter takes it before it
// handles any event. Qt's posted-event queue gives that order already, but through locks
// ThreadSanitizer cannot see; this one it can.
std::mutex sHandOverMutex;

} // namespace

void ThreadNameSetter::setThreadName(QThread* thread, const char* name)
{
    if (!thread || !thread->isRunning())
        return;
    auto* setter = new ThreadNameSetter; // deletes itself once the name is set
    // moveToThread delivers an event to the setter on this thread, so the lock comes after it.
    setter->moveToThread(thread);
    std::lock_guard<std::mutex> handOver(sHandOverMutex);
    QMetaObject::invokeMethod(setter, "_setName", Qt::QueuedConnection, Q_ARG(const char*, name));
}

bool ThreadNameSetter::event(QEvent* event)
{
    { std::lock_guard<std::mutex> handOver(sHandOverMutex); }
    return QObject::event(event);
}

void ThreadNameSetter::setCurrentThreadName(const char* name)
{
    if (name)
        oslayer::SetThreadDescription(oslayer::GetCurrentThread(), name);
}

void ThreadNameSetter::_setName(const char* name)
{
    setCurrentThreadName(name);
    deleteLater();
}

} // namespace Services
} // namespace Velmar
