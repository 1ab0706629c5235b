#include "ConnectionTestSupport.h"

#include "RestTestSupport.h"
#include "oslayer/MachineRoot.h"
#include "services/connection/ConnectionStatesService.h"
#include "services/network/GlobalConnectionStateMonitor.h"
#include "services/rest/RestAuthenticationFailureNotifier.h"
#include "services/rest/VelmarServiceResponse.h"
#include "helpers/TestCertificates.h"
#include "helpers/TestEnvironment.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace ConnectionTest {

void prepareMachine()
{
    RestTest::prepareMachine();
    clearConnectivityFiles();
}

void prepareConnectedMachine()
{
    RestTest::prepareMachine();
    setOfflineFile(false);
    setConnectivity("0x40");
}

void prepareOnlineMachine()
{
    prepareConnectedMachine();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(tls.caCertificates() << VelmarTest::TestCertificates::instance().ca().certificate());
    QSslConfiguration::setDefaultConfiguration(tls);
    Velmar::Services::Network::GlobalConnectionStateMonitor::init();
    // Follows the machine's state into the responses: a held exchange ends when it goes offline.
    Velmar::Services::Connection::ConnectionStatesService::init();
    Velmar::Services::RestAuthenticationFailureNotifier::init();
}

std::string toolOutput(const std::string& command)
{
    std::string output = VelmarTest::runShell(command);
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

std::string python3()
{
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

void setConnectivity(const std::string& flags)
{
    const std::string path = oslayer::MachineRootPath("network-connectivity");
    const std::string staged = path + ".staged";
    std::ofstream(staged) << flags;
    std::rename(staged.c_str(), path.c_str());
}

void clearConnectivityFiles()
{
    std::remove(oslayer::MachineRootPath("network-connectivity").c_str());
    setOfflineFile(false);
}

void setOfflineFile(bool present)
{
    const std::string path = oslayer::MachineRootPath("network-offline");
    if (present)
        std::ofstream(path).flush();
    else
        std::remove(path.c_str());
}

VelmarTest::HttpResponse answer(int status, const QByteArray& body)
{
    VelmarTest::HttpResponse response;
    response.status = status;
    response.body = body;
    return response;
}

int finishResponse(Velmar::Services::VelmarServiceResponse* response)
{
    QSignalSpy finished(response, &Velmar::Services::HttpServiceResponse::finished);
    // Starting a request may run a nested event loop (the proxy look-up), in which a quick answer
    // can already have come; an answer given at once (offline) is still on its way as an event.
    if (response->isFinished())
        QCoreApplication::processEvents();
    else
        EXPECT_TRUE(finished.wait(60000));
    return response->error();
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        const qint64 left = timeoutMs - elapsed.elapsed();
        if (left <= 0)
            return false;
        QEventLoop loop;
        QTimer tick;
        // Wakes the loop to look again; the condition is met by events this loop processes.
        QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
        tick.start(10);
        loop.exec();
    }
    return true;
}

void RecordingListener::ConnectionChange(const Velmar::Services::Network::ConnectionStatus& status)
{
    std::lock_guard<std::mutex> guard(mLock);
    mReports.push_back(status);
    mThreads.push_back(QThread::currentThread());
    mChanged.notify_all();
}

std::vector<Velmar::Services::Network::ConnectionStatus> RecordingListener::reports() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mReports;
}

std::vector<QThread*> RecordingListener::threads() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mThreads;
}

size_t RecordingListener::count() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mReports.size();
}

bool RecordingListener::waitForCount(size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> guard(mLock);
    return mChanged.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return mReports.size() >= count; });
}

Velmar::Services::Session::SessionRef RecordingSession::create(Velmar::Services::Session::SessionError answer,
                                                               bool loginConfiguration)
{
    auto* session = new RecordingSession;
    session->answer = answer;
    session->mLoginConfiguration = loginConfiguration;
    session->mLogin.setOfflineKey(QStringLiteral("recorded-key"));
    Velmar::Services::Session::SessionRef ref(session);
    session->setSelf(ref);
    return ref;
}

void RecordingSession::beginAsync(const Velmar::Services::Session::AbstractSessionConfiguration&)
{
    ++begins;
    emit beginFinished(answer, self());
}

const Velmar::Services::Session::AbstractSessionConfiguration& RecordingSession::configuration() const
{
    if (mLoginConfiguration)
        return mLogin;
    return mConfiguration;
}

void RecordingSession::endAsync()
{
    ++ends;
    emit endFinished(Velmar::Services::Session::SessionError(), self());
}

} // namespace ConnectionTest
