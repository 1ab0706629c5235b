#include "services/downloader/source/protocols/ContentProtocols.h"

#include "services/debug/ThreadNameSetter.h"
#include "services/downloader/source/protocols/IContentProtocol.h"

namespace Velmar {
namespace Downloader {

ContentProtocols::ContentProtocols()
    : QObject(nullptr)
{
    mProtocolThread.start(QThread::InheritPriority);
    Velmar::Services::ThreadNameSetter::setThreadName(&mProtocolThread, "ContentProtocol Thread");
    mInstallFlowThread.start(QThread::InheritPriority);
    Velmar::Services::ThreadNameSetter::setThreadName(&mInstallFlowThread, "InstallFlow Thread");
}

ContentProtocols* ContentProtocols::GetInstance()
{
    // Never destroyed: its threads serve the process until it ends.
    static ContentProtocols* instance = new ContentProtocols();
    return instance;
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
