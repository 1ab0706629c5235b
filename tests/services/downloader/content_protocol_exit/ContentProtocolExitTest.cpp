// The content protocol threads serve until the application object goes: its destructor stops and
// joins them, so that none runs (or first enters its event loop) once Qt's application state is
// gone, and what was given up on them on the way out is deleted.

#include "services/debug/DebugService.h"
#include "services/downloader/source/protocols/ContentProtocols.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using Velmar::Downloader::ContentProtocols;

TEST(ContentProtocolThreads, AreStoppedAndJoinedWhenTheApplicationObjectIsDestroyed)
{
    int argc = 1;
    char name[] = "content_protocol_exit";
    char* argv[] = {name, nullptr};
    auto application = std::make_unique<QCoreApplication>(argc, argv);
    Velmar::Services::DebugService::init();

    // Made just now, as a service that first reaches for them on its way out does: the threads
    // may not have reached their event loops yet.
    QThread* const protocolThread = ContentProtocols::protocolThread();
    QThread* const installFlowThread = ContentProtocols::installFlowThread();
    ASSERT_TRUE(protocolThread->isRunning());
    ASSERT_TRUE(installFlowThread->isRunning());

    // Given up from here a moment before the end, as a released service gives up its download.
    std::atomic<int> deleted {0};
    for (void (*registerWith)(QObject*) :
         {&ContentProtocols::RegisterWithProtocolThread, &ContentProtocols::RegisterWithInstallFlowThread}) {
        auto* leftover = new QObject; // deleted on its thread
        QObject::connect(leftover, &QObject::destroyed, [&deleted] { ++deleted; });
        registerWith(leftover);
        leftover->deleteLater();
    }

    application.reset();
    EXPECT_TRUE(protocolThread->isFinished());
    EXPECT_TRUE(installFlowThread->isFinished());
    EXPECT_EQ(deleted.load(), 2);
}
