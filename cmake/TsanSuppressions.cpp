// ThreadSanitizer's suppressions, compiled into every program of a ThreadSanitizer tree (the
// tests, the helper programs they start, and the product's programs those run). Qt's libraries are
// not instrumented, so their own synchronisation (futex-based mutexes and semaphores, atomic
// reference counts, the posted-event queues, QThread's start, exit and wait) is invisible, and what
// they allocate or copy on one thread and free on another reads as a race: QNetworkAccessManager's
// worker, bearer and D-Bus threads report dozens per test. Reports about calls made from inside
// those libraries are dropped; races in this project's own code, which is instrumented, are still
// reported. An entry for this project's code names the one frame whose accesses Qt orders, and why.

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
           "race:QMetaType::create\n"
           // A self-update's protocol is deleted later on its own thread. The service's ~QObject
           // asks it for its meta-object while disconnecting, holding the connection lock that
           // the protocol's ~QObject must take before its memory goes.
           "race:Velmar::Downloader::ContentProtocolPackage::metaObject\n"
           // The slot object of a connection is made by the connect template on the connecting
           // thread, and used and freed by Qt's queued delivery on the receiver's thread.
           "race:QObject::connect<\n"
           // A functor's captures are copied into its slot object on the thread that queues it
           // (QMetaObject::invokeMethod, a connection) and read on the thread that runs it.
           "race:QtPrivate::QFunctorSlotObject<*>::QFunctorSlotObject(\n"
           // The slot object of a functor queued by QMetaObject::invokeMethod is made there, and
           // run and freed by Qt's queued delivery on the receiver's thread. (A functor run at
           // once, on the caller's thread, would run under this frame too: this tree's calls of
           // invokeMethod with a functor are all queued or blocking.)
           "race:QMetaObject::invokeMethod<\n"
           // The tests' local servers are deleted on their own threads (a queued deleteLater)
           // after the test's last queued call on them, whose delivery read their meta-object.
           "race:Velmar::Sdk::LocalHost::LocalHostServer::metaObject\n"
           "race:Velmar::LocalHost::WebSocketServer::metaObject\n"
           // localhost_server's services are destroyed after every connection's thread, which
           // calls them, has ended: the test waits for that by counting its threads, an end the
           // kernel reports and ThreadSanitizer cannot see. The one function that deletes them:
           // the rest of the test's configuration, and every other object, stays checked.
           "race:(anonymous namespace)::TestConfig::destroyServices\n"
           // A range buffer goes back to the session's pool, which may free it or hand it to the
           // next range, on the protocol's thread only after the unpack thread that read it has
           // reported the chunk processed: a queued signal, delivered as a posted event.
           "race:Velmar::Downloader::RangeBufferPool::giveBack\n";
}
#endif
