// The connectivity source (test files, the machine's routes), COM initialisation counting and
// object creation with their failure hooks, and change events on the subscribing thread.

#include "oslayer/Com.h"
#include "oslayer/Connectivity.h"
#include "helpers/TestEnvironment.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace oslayer;

namespace {

// Replaces the file in one step, so that the watcher never reads it half written.
void writeText(const std::string& path, const std::string& text)
{
    const std::string staged = path + ".staged";
    std::ofstream(staged) << text;
    std::rename(staged.c_str(), path.c_str());
}

// A sink that counts its references and records the events it receives.
class RecordingSink final : public INetworkListManagerEvents {
public:
    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_INetworkListManagerEvents) {
            *object = static_cast<INetworkListManagerEvents*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }
    HRESULT ConnectivityChanged(NLM_CONNECTIVITY flags) override
    {
        events.push_back(flags);
        threads.push_back(QThread::currentThread());
        if (loop)
            loop->quit();
        return S_OK;
    }

    // Runs the event loop until an event arrives or 10 s pass.
    bool waitForEvent()
    {
        const size_t before = events.size();
        QEventLoop wait;
        loop = &wait;
        QTimer::singleShot(10000, &wait, &QEventLoop::quit);
        wait.exec();
        loop = nullptr;
        return events.size() > before;
    }

    ULONG references = 1;
    std::vector<NLM_CONNECTIVITY> events;
    std::vector<QThread*> threads;
    QEventLoop* loop = nullptr;
};

struct ComObjects {
    INetworkListManager* manager = nullptr;
    IConnectionPointContainer* container = nullptr;
    IConnectionPoint* point = nullptr;

    ComObjects()
    {
        void* object = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL, IID_INetworkListManager, &object),
                  S_OK);
        manager = static_cast<INetworkListManager*>(object);
        EXPECT_EQ(manager->QueryInterface(IID_IConnectionPointContainer, &object), S_OK);
        container = static_cast<IConnectionPointContainer*>(object);
        EXPECT_EQ(container->FindConnectionPoint(IID_INetworkListManagerEvents, &point), S_OK);
    }
    ~ComObjects()
    {
        point->Release();
        container->Release();
        manager->Release();
    }
};

// The machine's own answer, as `ip` shows its default routes (an unreachable route on the
// loopback interface is no way out).
bool ipShowsDefaultRoute(const std::string& family)
{
    const std::string out = VelmarTest::runShell("ip " + family + " route show default 2>/dev/null");
    size_t start = 0;
    while (start < out.size()) {
        const size_t end = out.find('\n', start);
        const std::string line = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.find(" dev lo") == std::string::npos && line.rfind("unreachable", 0) != 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

} // namespace

TEST(Connectivity, TestFilesDecideTheFlagsAndWinInetAgrees)
{
    VelmarTest::ScopedMachineRoot root;
    struct Case {
        const char* connectivityFile; // null: none
        bool offlineFile;
        NLM_CONNECTIVITY flags;
        bool internet;
        DWORD wininetFlags;
    } cases[] = {
        {"0x440", false, 0x440, true, INTERNET_CONNECTION_LAN},
        {"0x40", false, 0x40, true, INTERNET_CONNECTION_LAN},
        {"0x400\n", false, 0x400, true, INTERNET_CONNECTION_LAN},
        {"0x20", false, 0x20, false, INTERNET_CONNECTION_LAN},
        {"0", false, 0, false, 0},
        {nullptr, true, 0, false, 0},
        // The connectivity file wins over the offline file.
        {"0x40", true, 0x40, true, INTERNET_CONNECTION_LAN},
    };
    for (const Case& c : cases) {
        std::remove(root.at("network-connectivity").c_str());
        std::remove(root.at("network-offline").c_str());
        if (c.connectivityFile)
            writeText(root.at("network-connectivity"), c.connectivityFile);
        if (c.offlineFile)
            writeText(root.at("network-offline"), "");
        SCOPED_TRACE(c.connectivityFile ? c.connectivityFile : "offline file");
        EXPECT_EQ(CurrentConnectivity(), c.flags);
        DWORD flags = 0xFFFF;
        EXPECT_EQ(InternetGetConnectedState(&flags, 0), c.internet);
        EXPECT_EQ(flags, c.wininetFlags);
    }
}

TEST(Connectivity, MachineStateAgreesWithDefaultRoutes)
{
    ASSERT_TRUE(VelmarTest::haveProgram("ip"));
    VelmarTest::ScopedMachineRoot root;
    const NLM_CONNECTIVITY flags = CurrentConnectivity();
    EXPECT_EQ((flags & NLM_CONNECTIVITY_IPV4_INTERNET) != 0, ipShowsDefaultRoute("-4"));
    EXPECT_EQ((flags & NLM_CONNECTIVITY_IPV6_INTERNET) != 0, ipShowsDefaultRoute("-6"));
}

TEST(Com, InitialisationCountsPerThread)
{
    EXPECT_EQ(ComInitializeCount(), 0);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    EXPECT_EQ(ComInitializeCount(), 2);
    int otherThreadCount = -1;
    HRESULT otherThreadResult = E_FAIL;
    std::thread([&] {
        otherThreadResult = CoInitialize(nullptr);
        otherThreadCount = ComInitializeCount();
        CoUninitialize();
    }).join();
    EXPECT_EQ(otherThreadResult, S_OK);
    EXPECT_EQ(otherThreadCount, 1);
    CoUninitialize();
    CoUninitialize();
    CoUninitialize(); // one too many changes nothing
    EXPECT_EQ(ComInitializeCount(), 0);
}

TEST(Com, CreationAndFailureHooks)
{
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL, IID_INetworkListManager, &object),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoCreateInstance(IID_IConnectionPoint, nullptr, CLSCTX_ALL, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL, IID_IConnectionPoint, &object),
              E_NOINTERFACE);

    VelmarTest::ScopedMachineRoot root;
    writeText(root.at("network-connectivity"), "0x40");
    {
        ComObjects com;
        NLM_CONNECTIVITY flags = 0;
        EXPECT_EQ(com.manager->GetConnectivity(&flags), S_OK);
        EXPECT_EQ(flags, 0x40u);

        SetComFailureForTest(ComFailurePoint::GetConnectivity, E_FAIL);
        EXPECT_EQ(com.manager->GetConnectivity(&flags), E_FAIL);
        SetComFailureForTest(ComFailurePoint::GetConnectivity, S_OK);

        RecordingSink sink;
        DWORD cookie = 7;
        SetComFailureForTest(ComFailurePoint::Advise, E_OUTOFMEMORY);
        EXPECT_EQ(com.point->Advise(&sink, &cookie), E_OUTOFMEMORY);
        SetComFailureForTest(ComFailurePoint::Advise, S_OK);
        EXPECT_EQ(cookie, 0u);
        EXPECT_EQ(sink.references, 1u);
    }

    SetComFailureForTest(ComFailurePoint::CoCreateInstance, E_OUTOFMEMORY);
    EXPECT_EQ(CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL, IID_INetworkListManager, &object),
              E_OUTOFMEMORY);
    SetComFailureForTest(ComFailurePoint::CoCreateInstance, S_OK);
    CoUninitialize();

    SetComFailureForTest(ComFailurePoint::CoInitialize, E_OUTOFMEMORY);
    EXPECT_EQ(CoInitialize(nullptr), E_OUTOFMEMORY);
    SetComFailureForTest(ComFailurePoint::CoInitialize, S_OK);
    EXPECT_EQ(ComInitializeCount(), 0);
}

TEST(ConnectivityEvents, ReachTheSubscribingThreadAndEndWithUnadvise)
{
    VelmarTest::ScopedMachineRoot root;
    writeText(root.at("network-connectivity"), "0x40");
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    {
        ComObjects com;
        RecordingSink sink;
        DWORD cookie = 0;
        ASSERT_EQ(com.point->Advise(&sink, &cookie), S_OK);
        EXPECT_NE(cookie, 0u);
        EXPECT_EQ(sink.references, 2u);

        writeText(root.at("network-connectivity"), "0");
        ASSERT_TRUE(sink.waitForEvent());
        EXPECT_EQ(sink.events.back(), 0u);
        // Removing the connectivity file leaves the offline file in charge: no change, no event.
        writeText(root.at("network-offline"), "");
        std::remove(root.at("network-connectivity").c_str());
        writeText(root.at("network-connectivity"), "0x440");
        ASSERT_TRUE(sink.waitForEvent());
        EXPECT_EQ(sink.events, (std::vector<NLM_CONNECTIVITY>{0, 0x440}));
        EXPECT_EQ(sink.threads, (std::vector<QThread*>{QThread::currentThread(), QThread::currentThread()}));

        EXPECT_EQ(com.point->Unadvise(cookie), S_OK);
        EXPECT_EQ(sink.references, 1u);
        EXPECT_EQ(com.point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
        writeText(root.at("network-connectivity"), "0x20");
        QCoreApplication::processEvents();
        EXPECT_EQ(sink.events.size(), 2u);
    }
    CoUninitialize();
}
