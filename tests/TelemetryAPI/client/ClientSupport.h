#pragma once
// A telemetry client pumped on the test thread against a recording loopback server.

#include "TelemetryAPI/dev/source/client/WexoTelemetry.h"

#include "TelemetryAPI/support/UploadBody.h"

#include "helpers/HttpTestServer.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace TelemetryClientTest {

constexpr std::int32_t code(const char (&text)[5])
{
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24)
                                     | (static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16)
                                     | (static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8)
                                     | static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])));
}

using TelemetryTest::bodyFields;
std::string field(const std::string& body, const std::string& key);
// The WXT3 lines of a body.
std::vector<std::string> lines(const std::string& body);
// Writes the body below the test's output folder, for the outside decoder.
void saveBody(const std::string& name, const std::string& body);

// What the callbacks of every client saw (the callbacks are plain functions).
struct CallbackRecord {
    std::vector<std::int32_t> results;
    int dataLosses = 0;
    std::function<void(WexoTelemetryRef*)> onResult;
};
CallbackRecord& callbacks();

class ClientHarness {
public:
    // The connection layer started with LANG and LC_ALL set to `locale`; both are put back when
    // the harness ends.
    explicit ClientHarness(const char* locale = "en_US.UTF-8");
    ~ClientHarness();

    // Created, authenticated against `port` (the server's when 0), connected and running; the
    // time trigger is put far away so that only flushes and fill levels upload.
    WexoTelemetryRef* client(std::int32_t bufferSize = 65536, std::uint16_t port = 0, std::int32_t locale = 0);
    // Pumps until `done` holds; false after ten seconds.
    bool pumpUntil(WexoTelemetryRef* client, const std::function<bool()>& done);
    // Flushes and pumps until the server holds `count` requests and the client has settled.
    bool flushUntilRequests(WexoTelemetryRef* client, int count);
    std::string body(int index) const;

    VelmarTest::HttpTestServer server;
    QList<VelmarTest::HttpResponse> answers; // given in turn, then 200

private:
    std::vector<WexoTelemetryRef*> m_clients;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_environment; // as it was
};

} // namespace TelemetryClientTest
