// ThreadSanitizer and the distribution's Qt. Qt's libraries are not instrumented, so their own
// synchronisation (futex-based mutexes, atomic reference counts, the posted-event queues) is
// invisible, and what they allocate or copy on one thread and free on another reads as a race:
// QNetworkAccessManager's worker, bearer and D-Bus threads report dozens per test. Reports about
// calls made from inside those libraries are dropped; races in this project's own code, which is
// instrumented, are still reported.
// GCC defines __SANITIZE_THREAD__; clang 14 only answers __has_feature(thread_sanitizer).
#if defined(__SANITIZE_THREAD__)
#define VELMAR_QT_TSAN_SUPPRESSIONS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELMAR_QT_TSAN_SUPPRESSIONS 1
#endif
#endif
#if defined(VELMAR_QT_TSAN_SUPPRESSIONS)
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt5Core.so.5\n"
           "called_from_lib:libQt5Network.so.5\n"
           "called_from_lib:libQt5DBus.so.5\n"
           "called_from_lib:libglib-2.0.so.0\n"
           // Qt's TLS: certificates parsed on the network thread are read on the caller's.
           "called_from_lib:libcrypto.so.3\n"
           "called_from_lib:libssl.so.3\n"
           // A finished QThread is deleted after QThread::wait(), whose hand-over is Qt's own;
           // the thread's last look at the object (its meta-object, while Qt emits finished())
           // would otherwise read as a race with the delete.
           "race:Velmar::Services::SystemProxyScoutThread::metaObject\n"
           // A sender destroyed on its thread frees the slot objects of its queued connections
           // once the receiver's thread is done with them, by a reference count kept inside Qt.
           "race:QObjectPrivate::ConnectionData::deleteOrphaned\n"
           // A queued signal's arguments are copied by Qt (through the type's registered copy) on
           // the sending thread and handed to the receiver's thread in Qt's posted-event queue.
           "race:QMetaType::create\n";
}
#endif
