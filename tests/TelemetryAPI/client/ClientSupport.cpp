#include "ClientSupport.h"

#include "helpers/TestEnvironment.h"

#include "netlib/Socket.h"
#include "netlib/WexoConn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sys/stat.h>

namespace TelemetryClientTest {

std::string field(const std::string& body, const std::string& key)
{
    return TelemetryTest::bodyField(body, key);
}

std::vector<std::string> lines(const std::string& body)
{
    return TelemetryTest::wxt3Lines(body);
}

void saveBody(const std::string& name, const std::string& body)
{
    const std::string folder = VelmarTest::testOutDir() + "/bodies";
    ::mkdir(folder.c_str(), 0755);
    std::ofstream(folder + "/" + name, std::ios::binary) << body;
}

CallbackRecord& callbacks()
{
    static CallbackRecord record;
    return record;
}

namespace {

void onResult(WexoTelemetryRef* client, std::int32_t result)
{
    callbacks().results.push_back(result);
    if (callbacks().onResult)
        callbacks().onResult(client);
}

void onDataLoss(WexoTelemetryRef*)
{
    ++callbacks().dataLosses;
}

} // namespace

ClientHarness::ClientHarness(const char* locale)
{
    for (const char* name : {"LANG", "LC_ALL"}) {
        const char* value = std::getenv(name);
        m_environment.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        ::setenv(name, locale, 1);
    }
    callbacks() = CallbackRecord();
    EXPECT_EQ(WexoConnStartup("-noupnp"), 0);
    auto script = std::make_shared<int>(0);
    server.route("POST", "/hdLegacyEvents", [this, script](const VelmarTest::HttpRequest&) {
        const int index = (*script)++;
        return index < answers.size() ? answers.at(index) : VelmarTest::HttpResponse{};
    });
}

ClientHarness::~ClientHarness()
{
    for (WexoTelemetryRef* c : m_clients)
        WexoTelemetryDestroy(c);
    WexoConnShutdown(0);
    for (const auto& [name, value] : m_environment) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

WexoTelemetryRef* ClientHarness::client(std::int32_t bufferSize, std::uint16_t port, std::int32_t locale)
{
    WexoTelemetryRef* c = WexoTelemetryCreate(bufferSize, nullptr);
    if (!c)
        return nullptr;
    m_clients.push_back(c);
    WexoTelemetryAuthentAnonymousEx(c, "http://127.0.0.1", port ? port : server.port(), locale ? locale : code("enUS"), "velmar", 7,
                                    "user one", "", 0);
    WexoTelemetrySetResultCallback(c, onResult);
    WexoTelemetrySetDataLossCallback(c, onDataLoss);
    WexoTelemetryControl(c, code("time"), 1000000000, nullptr);
    WexoTelemetryConnect(c);
    WexoTelemetryControl(c, code("halt"), 0, nullptr);
    return c;
}

bool ClientHarness::pumpUntil(WexoTelemetryRef* c, const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        WexoTelemetryUpdate(c);
        if (done())
            return true;
        SocketControl(nullptr, code("poll"), 5, nullptr, nullptr);
    }
    return false;
}

bool ClientHarness::flushUntilRequests(WexoTelemetryRef* c, int count)
{
    return pumpUntil(c, [&] {
        if (server.requestCount() >= count && WexoTelemetryStatus(c, code("bbuf"), nullptr, 0) == 0)
            return true;
        WexoTelemetryControl(c, code("flsh"), 1, nullptr);
        return false;
    });
}

std::string ClientHarness::body(int index) const
{
    const QList<VelmarTest::HttpRequest> all = server.requests();
    return index < all.size() ? all.at(index).body.toStdString() : std::string();
}

} // namespace TelemetryClientTest
