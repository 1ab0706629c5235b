#include "services/downloader/source/protocols/ContentProtocols.h"

#include "services/debug/ThreadNameSetter.h"
#include "services/downloader/source/protocols/IContentProtocol.h"

#include <QCoreApplication>

namespace Velmar {
namespace Downloader {

ContentProtocols::ContentProtocols()
    : QObject(nullptr)
{
    mProtocolThread.start(QThread::InheritPriority);
    Velmar::Services::ThreadNameSetter::setThreadName(&mProtocolThread, "ContentProtocol Thread");
    mInstallFlowThread.start(QThread::InheritPriority);
    Velmar::Services::ThreadNameSetter::setThreadName(&mInstallFlowThread, "InstallFlow Thread");
    // The application object's destructor runs this first, while it still exists.
    qAddPostRoutine(&ContentProtocols::stopThreads);
}

ContentProtocols* ContentProtocols::GetInstance()
{
    // Never destroyed: objects registered with its threads keep pointing at them.
    static ContentProtocols* instance = new ContentProtocols();
    return instance;
}

void ContentProtocols::stopThreads()
{
    // A thread started a moment ago may not have reached its event loop yet: quit() makes it
    // return from there at once, so that no loop starts once the application object is gone.
    // Deletions still queued for the threads (protocols given up on the way out) run as each ends.
    ContentProtocols* const self = GetInstance();
    for (QThread* thread : {&self->mProtocolThread, &self->mInstallFlowThread})
        thread->quit();
    for (QThread* thread : {&self->mProtocolThread, &self->mInstallFlowThread})
        thread->wait();
}

void ContentProtocols::RegisterProtocol(IContentProtocol* protocol)
{
    RegisterWithProtocolThread(protocol);
}

void ContentProtocols::RegisterWithProtocolThread(QObject* object)
{
    object->moveToThread(&GetInstance()->mProtocolThread);
}

void ContentProtocols::RegisterWithInstallFlowThread(QObject* object)
{
    object->moveToThread(&GetInstance()->mInstallFlowThread);
}

QThread* ContentProtocols::protocolThread()
{
    return &GetInstance()->mProtocolThread;
}

QThread* ContentProtocols::installFlowThread()
{
    return &GetInstance()->mInstallFlowThread;
}

} // namespace Downloader
} // namespace Velmar
