#include "netlib/Socket.h"
#include "netlib/WexoLib.h"
#include "netlib/WexoUpnp.h"
#include "netlib/WexoUpnpParse.h"

#include "../common/Ipv4Address.h"

#include "helpers/ProcessState.h"
#include "helpers/RawTcpServer.h"
#include "oslayer/Tick.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using NetlibTest::ipv4Address;
using VelmarTest::RawConnection;
using VelmarTest::RawTcpServer;

namespace {

constexpr std::int32_t sel(const char (&t)[5])
{
    return WexoLibSel(t);
}

const std::string kSearch = "M-SEARCH * HTTP/1.1\r\nHost:239.255.255.250:1900\r\n"
                            "ST:urn:schemas-upnp-org:device:WANConnectionDevice:1\r\n"
                            "Man:\"ssdp:discover\"\r\nMX:3\r\n\r\n";
const std::string kService = "urn:schemas-upnp-org:service:WANIPConnection:1";

std::string fixture(const std::string& name)
{
    std::ifstream in(std::string(VELMAR_FIXTURES) + "/netlib/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string ssdpAnswer(const std::string& location, const std::string& st = "urn:schemas-upnp-org:device:WANConnectionDevice:1")
{
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: " + st + "\r\nUSN: uuid:gw::" + st
        + "\r\nlocation:   " + location + "\r\nSERVER: test/1.0 UPnP/1.0\r\n\r\n";
}

// A gateway's description whose connection device has one service with the given URLs.
std::string description(const std::string& controlUrl, const std::string& urlBase = "")
{
    return "<?xml version=\"1.0\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
        + (urlBase.empty() ? "" : "<URLBase>" + urlBase + "</URLBase>")
        + "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
          "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>"
          "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
          "<manufacturer>Maker</manufacturer><modelName>Box</modelName><modelNumber>7</modelNumber>"
          "<UDN>uuid:0001</UDN><serviceList>"
          "<service><serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>"
          "<controlURL>/ctl/CmnIfCfg</controlURL></service>"
          "<service><serviceType>urn:schemas-upnp-org:service:WANPPPConnection:1</serviceType>"
          "<controlURL>/ctl/PPP</controlURL><SCPDURL>/PPP.xml</SCPDURL></service>"
          "<service><serviceType>"
        + kService + "</serviceType><controlURL>" + controlUrl
        + "</controlURL><SCPDURL>WANIPConn.xml</SCPDURL></service>"
          "</serviceList></device></deviceList></device></deviceList></device></root>\r\n";
}

std::string envelope(const std::string& inner)
{
    return "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
        + inner + "</s:Body></s:Envelope>\r\n";
}

std::string soapFault(int code)
{
    return envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                    "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>"
        + std::to_string(code) + "</errorCode></UPnPError></detail></s:Fault>");
}

std::string httpAnswer(int code, const std::string& body)
{
    return "HTTP/1.1 " + std::to_string(code) + (code == 200 ? " OK" : " Internal Server Error")
        + "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n"
        + body;
}

std::string actionOf(const std::string& request)
{
    const std::size_t at = request.find("SOAPAction: \"");
    if (at == std::string::npos)
        return "";
    const std::size_t hash = request.find('#', at);
    return request.substr(hash + 1, request.find('"', hash) - hash - 1);
}

std::string bodyOf(const std::string& request)
{
    const std::size_t at = request.find("\r\n\r\n");
    return at == std::string::npos ? "" : request.substr(at + 4);
}

std::string argument(const std::string& body, const std::string& name)
{
    const std::size_t at = body.find("<" + name + ">");
    if (at == std::string::npos)
        return "<absent>";
    const std::size_t from = at + name.size() + 2;
    return body.substr(from, body.find("</" + name + ">") - from);
}

bool xmllintAccepts(const std::string& xml)
{
    FILE* lint = ::popen("xmllint --noout - 2>/dev/null", "w");
    if (!lint)
        return false;
    std::fwrite(xml.data(), 1, xml.size(), lint);
    return ::pclose(lint) == 0;
}

// A gateway's HTTP side on 127.0.0.1: GET answers with the description, POST with what `soap`
// gives for the action (its status and body). Each request arrives on a connection of its own.
class Gateway {
public:
    using Soap = std::function<std::pair<int, std::string>(const std::string& action, const std::string& request)>;

    Gateway(std::string descriptionText, Soap soap)
        : mDescription(std::move(descriptionText))
        , mSoap(std::move(soap))
        , mServer([this](RawConnection& connection) { serve(connection); })
    {
    }
    std::string url(const std::string& path) const { return mServer.url(path); }
    std::vector<std::string> requests() const { return mServer.requests(); }
    std::vector<std::string> actions() const
    {
        std::vector<std::string> names;
        for (const std::string& request : requests()) {
            if (request.compare(0, 5, "POST ") == 0)
                names.push_back(actionOf(request));
        }
        return names;
    }
    std::vector<std::string> bodies(const std::string& action) const
    {
        std::vector<std::string> found;
        for (const std::string& request : requests()) {
            if (actionOf(request) == action)
                found.push_back(bodyOf(request));
        }
        return found;
    }

private:
    void serve(RawConnection& connection)
    {
        const std::string request = connection.readRequest();
        if (request.empty())
            return;
        if (request.compare(0, 4, "GET ") == 0) {
            connection.send(httpAnswer(200, mDescription));
        } else {
            const auto [code, body] = mSoap(actionOf(request), request);
            connection.send(httpAnswer(code, body));
        }
        connection.waitForClose(5000);
    }

    std::string mDescription;
    Soap mSoap;
    RawTcpServer mServer;
};

std::pair<int, std::string> ok(const std::string& action, const std::string& inner = "")
{
    return { 200, envelope("<u:" + action + "Response xmlns:u=\"" + kService + "\">" + inner + "</u:" + action + "Response>") };
}

// The SSDP datagrams the module sends, claimed before they leave the machine.
struct Captured {
    std::mutex mutex;
    std::vector<std::string> datagrams;
    std::vector<std::vector<unsigned char>> targets;
    SocketRef* socket = nullptr;
};

std::int32_t captureDatagram(SocketRef* socket, std::int32_t type, const void* data, std::int32_t length, const void* to,
                             void* user)
{
    if (type != 2)
        return 0;
    auto* captured = static_cast<Captured*>(user);
    std::lock_guard<std::mutex> lock(captured->mutex);
    captured->socket = socket;
    captured->datagrams.emplace_back(static_cast<const char*>(data), static_cast<size_t>(length));
    const auto* bytes = static_cast<const unsigned char*>(to);
    captured->targets.emplace_back(bytes, bytes + 16);
    return length;
}


class UpnpTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SocketCreate(0, 0, 0), 0); }
    void TearDown() override
    {
        if (mUpnp)
            WexoUpnpDestroy(mUpnp);
        if (mCapturing)
            SocketControl(nullptr, sel("sdcb"), 0, reinterpret_cast<void*>(&captureDatagram), &mCaptured);
        EXPECT_EQ(SocketDestroy(0), 0);
    }

    WexoUpnpRef* upnp()
    {
        if (!mUpnp)
            mUpnp = WexoUpnpCreate();
        return mUpnp;
    }

    void captureSsdp()
    {
        ASSERT_EQ(SocketControl(nullptr, sel("sdcb"), 1, reinterpret_cast<void*>(&captureDatagram), &mCaptured), 0);
        mCapturing = true;
    }

    std::size_t searches()
    {
        std::lock_guard<std::mutex> lock(mCaptured.mutex);
        return mCaptured.datagrams.size();
    }

    // An answer from `sender` arriving on the module's socket.
    void answer(const std::string& text, std::uint32_t sender = 0x7F000001)
    {
        const auto source = ipv4Address(sender, 1900);
        ASSERT_NE(mCaptured.socket, nullptr);
        ASSERT_EQ(SocketControl(mCaptured.socket, sel("push"), static_cast<std::int32_t>(text.size()),
                                const_cast<char*>(text.data()), const_cast<unsigned char*>(source.data())),
                  0);
    }

    // Updates the module, waiting on its sockets between updates, until `done` or ten seconds.
    bool pumpUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            WexoUpnpUpdate(upnp());
            if (done())
                return true;
            SocketControl(nullptr, sel("poll"), 5, nullptr, nullptr);
        }
        return false;
    }

    bool macroDone()
    {
        return pumpUntil([&] { return WexoUpnpStatus(upnp(), sel("done"), nullptr, 0) == 1; });
    }

    // Discovery answered by `gateway`'s description URL, and the description read.
    void findGateway(const Gateway& gateway)
    {
        if (!mCapturing)
            captureSsdp();
        ASSERT_EQ(WexoUpnpControl(upnp(), sel("disc"), 0, 0, nullptr), 0);
        WexoUpnpUpdate(upnp());
        answer(ssdpAnswer(gateway.url("/desc.xml")));
        ASSERT_TRUE(pumpUntil([&] { return WexoUpnpStatus(upnp(), sel("disc"), nullptr, 0) == 1; }));
        ASSERT_EQ(WexoUpnpControl(upnp(), sel("desc"), 0, 0, nullptr), 0);
        ASSERT_TRUE(pumpUntil([&] { return WexoUpnpStatus(upnp(), sel("idle"), nullptr, 0) == 1; }));
        ASSERT_EQ(WexoUpnpStatus(upnp(), sel("stat"), nullptr, 0) & 2, 2);
    }

    WexoUpnpRef* mUpnp = nullptr;
    Captured mCaptured;
    bool mCapturing = false;
};

TEST_F(UpnpTest, CreateIsCountedAndControlsNeedTheirStage)
{
    WexoUpnpRef* first = upnp();
    ASSERT_NE(first, nullptr);
    WexoUpnpRef* second = WexoUpnpCreate();
    EXPECT_EQ(second, first);
    WexoUpnpDestroy(second);

    EXPECT_EQ(WexoUpnpStatus(first, sel("extp"), nullptr, 0), 3658);
    EXPECT_EQ(WexoUpnpStatus(first, sel("intp"), nullptr, 0), 3658);
    EXPECT_EQ(WexoUpnpStatus(first, sel("ctrl"), nullptr, 0), sel("idle"));
    EXPECT_EQ(WexoUpnpStatus(first, sel("done"), nullptr, 0), 1);
    EXPECT_EQ(WexoUpnpControl(first, sel("port"), 4000, 0, nullptr), 0);
    EXPECT_EQ(WexoUpnpStatus(first, sel("intp"), nullptr, 0), 4000);
    // No gateway yet: its description and every action are refused; so is an unknown selector.
    for (const char* refused : { "desc", "gadr", "aprt", "sdsc", "xxxx" })
        EXPECT_EQ(WexoUpnpControl(first, WexoLibTag(refused[0], refused[1], refused[2], refused[3]), 0, 0, nullptr), -1)
            << refused;
    // An unknown status goes to the HTTP client ("code" before any request).
    EXPECT_EQ(WexoUpnpStatus(first, sel("code"), nullptr, 0), -1);
}

TEST_F(UpnpTest, DiscoverySearchesEveryFifteenSecondsUntilAGatewayOfTheSenderAnswers)
{
    captureSsdp();
    // The layer's tick follows the monotonic clock again afterwards, as the other cases read it.
    const VelmarTest::ScopedMachineClock tickBack;
    oslayer::SetTickCountForTesting(5000000);
    ASSERT_EQ(WexoUpnpControl(upnp(), sel("disc"), 0, 0, nullptr), 0);
    WexoUpnpUpdate(upnp());
    const std::uint32_t firstSearch = WexoLibTick();
    ASSERT_EQ(searches(), 1u);
    // The text as it stands, without a terminator, to 239.255.255.250:1900.
    EXPECT_EQ(mCaptured.datagrams[0], kSearch);
    EXPECT_EQ(mCaptured.datagrams[0].size(), 131u);
    EXPECT_EQ(mCaptured.targets[0], ipv4Address(0xEFFFFFFA, 1900));

    // Answers the module must not take: another device; a Location on another host than the
    // sender (any host of the network could otherwise point us at a third one); no Location; not
    // an HTTP answer.
    const std::string ignored[] = {
        ssdpAnswer("http://127.0.0.1:5000/d.xml", "urn:schemas-upnp-org:device:WANDevice:1"),
        ssdpAnswer("http://10.9.9.9:5000/d.xml"),
        ssdpAnswer("http://evil@127.0.0.1:5000/d.xml"),
        "HTTP/1.1 200 OK\r\nST: urn:schemas-upnp-org:device:WANConnectionDevice:1\r\n\r\n",
        "NOTIFY * HTTP/1.1\r\nNT: urn:schemas-upnp-org:device:WANConnectionDevice:1\r\nLocation: http://127.0.0.1/\r\n\r\n",
    };
    for (const std::string& text : ignored) {
        answer(text);
        WexoUpnpUpdate(upnp());
        EXPECT_EQ(WexoUpnpStatus(upnp(), sel("disc"), nullptr, 0), 0) << text;
    }
    EXPECT_EQ(WexoUpnpStatus(upnp(), sel("ctrl"), nullptr, 0), sel("disc"));
    EXPECT_EQ(WexoUpnpStatus(upnp(), sel("stat"), nullptr, 0), 1); // answers arrived
    EXPECT_EQ(searches(), 1u);

    oslayer::SetTickCountForTesting(firstSearch + 14000);
    WexoUpnpUpdate(upnp());
    EXPECT_EQ(searches(), 1u);
    oslayer::SetTickCountForTesting(firstSearch + 15000);
    WexoUpnpUpdate(upnp());
    EXPECT_EQ(searches(), 2u);

    answer(ssdpAnswer("http://127.0.0.1:49152/rootDesc.xml"));
    WexoUpnpUpdate(upnp());
    EXPECT_EQ(WexoUpnpStatus(upnp(), sel("disc"), nullptr, 0), 1);
    EXPECT_EQ(WexoUpnpStatus(upnp(), sel("ctrl"), nullptr, 0), sel("idle"));
    char body[2048];
    WexoUpnpStatus(upnp(), sel("body"), body, sizeof body);
    EXPECT_EQ(std::string(body), ssdpAnswer("http://127.0.0.1:49152/rootDesc.xml"));
}

TEST_F(UpnpTest, UpnpMacroMapsThePortAfterA714)
{
    // The first connection service (PPP) knows no address: the module asks the next one.
    Gateway gateway(description("/ctl/IPConn"), [](const std::string& action, const std::string& request) {
        if (action == "GetExternalIPAddress" && request.compare(0, 14, "POST /ctl/PPP ") == 0)
            return ok(action, "<NewExternalIPAddress></NewExternalIPAddress>");
        if (action == "GetExternalIPAddress")
            return ok(action, "<NewExternalIPAddress>203.0.113.7</NewExternalIPAddress>");
        if (action == "GetSpecificPortMappingEntry")
            return std::pair<int, std::string>(500, soapFault(714));
        return ok(action);
    });
    captureSsdp();
    ASSERT_EQ(WexoUpnpControl(upnp(), sel("macr"), sel("upnp"), 0, nullptr), 0);
    EXPECT_EQ(WexoUpnpStatus(upnp(), sel("macr"), nullptr, 0), sel("disc"));
    WexoUpnpUpdate(upnp());
    answer(ssdpAnswer(gateway.url("/desc.xml")));
    ASSERT_TRUE(macroDone());

    EXPECT_EQ(WexoUpnpStatus(upnp(), sel("stat"), nullptr, 0), 1 | 2 | 4 | 8);
    EXPECT_EQ(static_cast<std::uint32_t>(WexoUpnpStatus(upnp(), sel("extn"), nullptr, 0)), 0xCB007107u);
    EXPECT_EQ(WexoUpnpStatus(upnp(), sel("lerr"), nullptr, 0), 0);
    char text[128];
    WexoUpnpStatus(upnp(), sel("dnam"), text, sizeof text);
    EXPECT_STREQ(text, "Maker Box 7");
    WexoUpnpStatus(upnp(), sel("durn"), text, sizeof text);
    EXPECT_STREQ(text, "uuid:0001");

    EXPECT_EQ(gateway.actions(), (std::vector<std::string> { "GetExternalIPAddress", "GetExternalIPAddress",
                                                              "GetSpecificPortMappingEntry", "AddPortMapping" }));
    const std::vector<std::string> requests = gateway.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].compare(0, 18, "GET /desc.xml HTTP"), 0) << requests[0];
    EXPECT_EQ(requests[0].find("SOAPAction"), std::string::npos);
    EXPECT_EQ(requests[1].compare(0, 18, "POST /ctl/PPP HTTP"), 0) << requests[1];
    // The path of the control URL joined to the Location's scheme, host and port.
    for (std::size_t i = 1; i < requests.size(); ++i) {
        if (i > 1) {
            EXPECT_EQ(requests[i].compare(0, 20, "POST /ctl/IPConn HTT"), 0) << requests[i];
        }
        const std::string type = i == 1 ? "urn:schemas-upnp-org:service:WANPPPConnection:1" : kService;
        EXPECT_NE(requests[i].find("Content-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \"" + type + "#"),
                  std::string::npos);
        EXPECT_NE(requests[i].find("Cache-Control: no-cache\r\n"), std::string::npos);
        EXPECT_TRUE(xmllintAccepts(bodyOf(requests[i]))) << bodyOf(requests[i]);
    }
    const std::string add = gateway.bodies("AddPortMapping").at(0);
    EXPECT_EQ(add,
              "<s:Envelope s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
              "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n <s:Body>\r\n  <u:AddPortMapping xmlns:u=\""
                  + kService
                  + "\">\r\n   <NewRemoteHost></NewRemoteHost>\r\n   <NewExternalPort>3658</NewExternalPort>\r\n"
                    "   <NewProtocol>UDP</NewProtocol>\r\n   <NewInternalPort>3658</NewInternalPort>\r\n"
                    "   <NewInternalClient>"
                  + argument(add, "NewInternalClient")
                  + "</NewInternalClient>\r\n   <NewEnabled>1</NewEnabled>\r\n"
                    "   <NewPortMappingDescription>Yarro Tunnel</NewPortMappingDescription>\r\n"
                    "   <NewLeaseDuration>14400</NewLeaseDuration>\r\n  </u:AddPortMapping>\r\n </s:Body>\r\n"
                    "</s:Envelope>\r\n\r\n");
    char rbdy[2048];
    WexoUpnpStatus(upnp(), sel("rbdy"), rbdy, sizeof rbdy);
    EXPECT_EQ(std::string(rbdy), add);
}

TEST_F(UpnpTest, AnExistingMappingIsDeletedThenAdded)
{
    Gateway gateway(description("/ctl/IPConn"), [](const std::string& action, const std::string&) { return ok(action); });
    findGateway(gateway);
    ASSERT_EQ(WexoUpnpControl(upnp(), sel("macr"), sel("addp"), 0, nullptr), 0);
    ASSERT_TRUE(macroDone());
    EXPECT_EQ(gateway.actions(), (std::vector<std::string> { "GetSpecificPortMappingEntry", "DeletePortMapping",
                                                              "AddPortMapping" }));
    EXPECT_EQ(WexoUpnpStatus(upnp(), sel("stat"), nullptr, 0) & (8 | 16), 8 | 16);
    for (const std::string& body : gateway.bodies("DeletePortMapping"))
        EXPECT_TRUE(xmllintAccepts(body)) << body;
}

// The built-in "test" macro against a gateway that accepts everything: every found mapping is
// deleted before the next add, and the settings steps change the adds that follow them.
TEST_F(UpnpTest, TestMacroRunsEveryStepInOrder)
{
    Gateway gateway(description("/ctl/IPConn"), [](const std::string& action, const std::string&) {
        return ok(action, "<NewExternalIPAddress>203.0.113.7</NewExternalIPAddress>");
    });
    findGateway(gateway);
    ASSERT_EQ(WexoUpnpControl(upnp(), sel("macr"), sel("test"), 0, nullptr), 0);
    answer(ssdpAnswer(gateway.url("/desc.xml")));
    ASSERT_TRUE(macroDone());
    EXPECT_EQ(gateway.actions(),
              (std::vector<std::string> { "GetExternalIPAddress", "GetSpecificPortMappingEntry", "DeletePortMapping",
                                          "AddPortMapping", "DeletePortMapping", "AddPortMapping",
                                          "GetSpecificPortMappingEntry", "DeletePortMapping", "AddPortMapping",
                                          "GetSpecificPortMappingEntry", "DeletePortMapping", "AddPortMapping",
                                          "GetSpecificPortMappingEntry", "DeletePortMapping" }));
    std::vector<std::string> ports;
    for (const std::string& body : gateway.bodies("AddPortMapping"))
        ports.push_back(argument(body, "NewExternalPort"));
    EXPECT_EQ(ports, (std::vector<std::string> { "3658", "3658", "0", "3000" }));
    EXPECT_EQ(WexoUpnpStatus(upnp(), sel("extp"), nullptr, 0), 3000);
}

// How AddPortMapping answers its faults: each case's fault (on every add), the remote host set
// before, the adds sent and what the last one carried.
TEST_F(UpnpTest, AddPortMappingFaultsRetryWithAPermanentLeaseAndAnyRemoteHost)
{
    struct Case {
        int fault;
        int faults; // adds answered with the fault
        std::int32_t host;
        std::vector<std::pair<std::string, std::string>> adds; // lease and remote host of each
        bool added;
    };
    const Case cases[] = {
        { 725, 1, -1, { { "14400", "" }, { "0", "" } }, true },
        { 726, 1, 0x0A000001, { { "14400", "10.0.0.1" }, { "14400", "" } }, true },
        { 716, 1, -1, { { "14400", "" } }, false },
        { 718, 3, 0x0A000001, { { "14400", "10.0.0.1" }, { "0", "10.0.0.1" }, { "0", "" } }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        int adds = 0;
        Gateway gateway(description("/ctl/IPConn"), [&](const std::string& action, const std::string&) {
            if (action == "AddPortMapping" && adds++ < c.faults)
                return std::pair<int, std::string>(500, soapFault(c.fault));
            return ok(action);
        });
        findGateway(gateway);
        WexoUpnpControl(upnp(), sel("ldur"), 14400, 0, nullptr);
        WexoUpnpControl(upnp(), sel("host"), c.host, 0, nullptr);
        ASSERT_EQ(WexoUpnpControl(upnp(), sel("aprt"), 0, 0, nullptr), 0);
        ASSERT_TRUE(pumpUntil([&] { return WexoUpnpStatus(upnp(), sel("idle"), nullptr, 0) == 1; }));
        const std::vector<std::string> bodies = gateway.bodies("AddPortMapping");
        ASSERT_EQ(bodies.size(), c.adds.size());
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            EXPECT_EQ(argument(bodies[i], "NewLeaseDuration"), c.adds[i].first) << i;
            EXPECT_EQ(argument(bodies[i], "NewRemoteHost"), c.adds[i].second) << i;
        }
        EXPECT_EQ(WexoUpnpStatus(upnp(), sel("stat"), nullptr, 0) & 8, c.added ? 8 : 0);
        EXPECT_EQ(WexoUpnpStatus(upnp(), sel("lerr"), nullptr, 0), c.added ? 0 : c.fault);
    }
}

// The actions no macro runs: each sends its request to the current service (the first
// connection service) and ends idle with the answer in "body".
TEST_F(UpnpTest, SingleActionsAndTheServiceDescription)
{
    Gateway gateway(description("/ctl/IPConn"), [](const std::string& action, const std::string&) {
        return ok(action, "<NewInternalPort>4000</NewInternalPort>");
    });
    findGateway(gateway);
    char varName[] = "ConnectionStatus";
    struct Case {
        const char* selector;
        std::int32_t value;
        void* pointer;
        std::int32_t state;
        std::string requestLine;
        std::string argumentName;
        std::string argumentValue;
    };
    const Case cases[] = {
        { "sdsc", 0, nullptr, sel("sdsc"), "GET /PPP.xml HTTP/1.1", "", "" },
        { "ggpt", 3, nullptr, sel("gprt"), "POST /ctl/PPP HTTP/1.1", "NewPortMappingIndex", "3" },
        { "gvar", 0, varName, sel("gvar"), "POST /ctl/PPP HTTP/1.1", "varName", "ConnectionStatus" },
        { "dprt", 0, nullptr, sel("dprt"), "POST /ctl/PPP HTTP/1.1", "NewExternalPort", "3658" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        const std::size_t before = gateway.requests().size();
        ASSERT_EQ(WexoUpnpControl(upnp(), WexoLibTag(c.selector[0], c.selector[1], c.selector[2], c.selector[3]),
                                  c.value, 0, c.pointer),
                  0);
        EXPECT_EQ(WexoUpnpStatus(upnp(), sel("ctrl"), nullptr, 0), c.state);
        ASSERT_TRUE(pumpUntil([&] { return WexoUpnpStatus(upnp(), sel("idle"), nullptr, 0) == 1; }));
        const std::vector<std::string> requests = gateway.requests();
        ASSERT_EQ(requests.size(), before + 1);
        const std::string& request = requests.back();
        EXPECT_EQ(request.substr(0, request.find("\r\n")), c.requestLine);
        if (!c.argumentName.empty()) {
            EXPECT_EQ(argument(bodyOf(request), c.argumentName), c.argumentValue);
            EXPECT_TRUE(xmllintAccepts(bodyOf(request))) << bodyOf(request);
        }
        char body[4096];
        WexoUpnpStatus(upnp(), sel("body"), body, sizeof body);
        EXPECT_NE(std::string(body).find(c.argumentName.empty() ? "<serviceList>" : "<NewInternalPort>4000</NewInternalPort>"),
                  std::string::npos);
    }
    EXPECT_EQ(WexoUpnpStatus(upnp(), sel("stat"), nullptr, 0) & 16, 16);
}

TEST_F(UpnpTest, DiscoveryIsRefusedWhileTheDescriptionIsFetched)
{
    // A server that never answers keeps the description fetch running.
    RawTcpServer silent([](RawConnection& connection) { connection.waitForClose(10000); });
    captureSsdp();
    ASSERT_EQ(WexoUpnpControl(upnp(), sel("disc"), 0, 0, nullptr), 0);
    WexoUpnpUpdate(upnp());
    answer(ssdpAnswer(silent.url("/desc.xml")));
    WexoUpnpUpdate(upnp());
    ASSERT_EQ(WexoUpnpControl(upnp(), sel("desc"), 0, 0, nullptr), 0);
    EXPECT_EQ(WexoUpnpStatus(upnp(), sel("ctrl"), nullptr, 0), sel("desc"));
    EXPECT_EQ(WexoUpnpControl(upnp(), sel("disc"), 0, 0, nullptr), -1);
    EXPECT_EQ(WexoUpnpControl(upnp(), sel("macr"), sel("upnp"), 0, nullptr), -1);
    EXPECT_EQ(WexoUpnpControl(upnp(), sel("extp"), 5000, 0, nullptr), 0);
    EXPECT_EQ(WexoUpnpControl(upnp(), sel("abrt"), 0, 0, nullptr), 0);
    EXPECT_EQ(WexoUpnpStatus(upnp(), sel("ctrl"), nullptr, 0), sel("idle"));
    EXPECT_EQ(WexoUpnpControl(upnp(), sel("disc"), 0, 0, nullptr), 0);
}

// The description's URLs: relative ones joined to the base, another host's dropped (the base
// from URLBase included), the service list read only from the WAN connection device.
TEST(UpnpDescription, UrlsAreJoinedToTheBaseAndKeptOnTheGatewayHost)
{
    struct Case {
        std::string xml;
        std::string base;
        int count;
        std::string control;
        std::string scpd;
    };
    const Case cases[] = {
        { description("/ctl/IPConn"), "http://127.0.0.1:5000", 2, "http://127.0.0.1:5000/ctl/IPConn",
          "http://127.0.0.1:5000/WANIPConn.xml" },
        { description("ctl"), "http://127.0.0.1:5000", 2, "http://127.0.0.1:5000/ctl",
          "http://127.0.0.1:5000/WANIPConn.xml" },
        { description("http://127.0.0.1:6000/c"), "http://127.0.0.1:5000", 2, "http://127.0.0.1:6000/c",
          "http://127.0.0.1:5000/WANIPConn.xml" },
        { description("http://10.0.0.1:6000/c"), "http://127.0.0.1:5000", 1, "", "" },
        { description("/c", "http://127.0.0.1:7000/"), "http://127.0.0.1:7000", 2, "http://127.0.0.1:7000/c",
          "http://127.0.0.1:7000/WANIPConn.xml" },
        { description("/c", "http://10.0.0.1:7000/"), "http://127.0.0.1:5000", 2, "http://127.0.0.1:5000/c",
          "http://127.0.0.1:5000/WANIPConn.xml" },
        // The gateway fixture: its URLBase names 192.168.1.1, so it is not taken here.
        { fixture("upnp-description.xml"), "http://127.0.0.1:5000", 1, "http://127.0.0.1:5000/ctl/IPConn", "" },
        { "<root><device><deviceType>urn:x:WANDevice:1</deviceType></device></root>", "http://127.0.0.1:5000", -1,
          "", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        WexoUpnpDevice device {};
        std::strcpy(device.baseUrl, "http://127.0.0.1:5000");
        EXPECT_EQ(WexoUpnpParseDescription(c.xml.c_str(), &device), c.count);
        EXPECT_STREQ(device.baseUrl, c.base.c_str());
        if (c.count == 2) {
            EXPECT_STREQ(device.services[1].type, kService.c_str());
            EXPECT_STREQ(device.services[1].controlUrl, c.control.c_str());
            EXPECT_STREQ(device.services[1].scpdUrl, c.scpd.c_str());
        } else if (c.count == 1 && !c.control.empty()) {
            EXPECT_STREQ(device.services[0].controlUrl, c.control.c_str());
        }
    }
}

TEST(UpnpReplies, FaultCodesAndExternalAddresses)
{
    EXPECT_EQ(WexoUpnpFaultCode(fixture("soap-fault.xml").c_str()), 718);
    EXPECT_EQ(WexoUpnpFaultCode(soapFault(714).c_str()), 714);
    EXPECT_EQ(WexoUpnpFaultCode(envelope("<u:X/>").c_str()), 0);
    EXPECT_EQ(WexoUpnpExternalAddress(fixture("soap-env-reply.xml").c_str()), 0xCB007107u);
    EXPECT_EQ(WexoUpnpExternalAddress(envelope("<m:GetExternalIPAddressResponse>1.2.3.4</m:GetExternalIPAddressResponse>").c_str()),
              0x01020304u);
    EXPECT_EQ(WexoUpnpExternalAddress(envelope("<m:GetExternalIPAddressResponse><NewExternalIPAddress>1.2.3"
                                               "</NewExternalIPAddress></m:GetExternalIPAddressResponse>")
                                          .c_str()),
              0u);
    EXPECT_EQ(WexoUpnpUrlHost("http://127.0.0.1:80/x"), 0x7F000001u);
    for (const char* foreign : { "http://127.0.0.1:80@10.0.0.1/", "http://127.0.0.1:/", "http://host/", "127.0.0.1" })
        EXPECT_EQ(WexoUpnpUrlHost(foreign), 0u) << foreign;
}

// The whole exchange over real sockets: an SSDP responder joined to 239.255.255.250 on the
// loopback interface of a network namespace made for this test (so no datagram can leave the
// machine), answering the module's M-SEARCH with the Location of a gateway in the same namespace.
TEST_F(UpnpTest, RealResponderInANetworkNamespace)
{
    std::string skipped;
    std::vector<std::string> failures;
    std::string search;
    std::thread isolated([&] {
        // The namespace belongs to this thread alone; the sockets it opens stay in it.
        if (::unshare(CLONE_NEWNET) != 0) {
            skipped = std::string("no network namespace: ") + std::strerror(errno);
            return;
        }
        const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq lo {};
        std::strcpy(lo.ifr_name, "lo");
        ::ioctl(control, SIOCGIFFLAGS, &lo);
        lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP | IFF_MULTICAST);
        rtentry route {};
        auto* destination = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
        destination->sin_family = AF_INET;
        destination->sin_addr.s_addr = htonl(0xEFFFFFFA);
        auto* mask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
        mask->sin_family = AF_INET;
        mask->sin_addr.s_addr = 0xFFFFFFFF;
        route.rt_flags = RTF_UP | RTF_HOST;
        char device[] = "lo";
        route.rt_dev = device;
        if (::ioctl(control, SIOCSIFFLAGS, &lo) != 0 || ::ioctl(control, SIOCADDRT, &route) != 0) {
            skipped = std::string("loopback multicast not configurable: ") + std::strerror(errno);
            ::close(control);
            return;
        }
        ::close(control);

        const int responder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(responder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in bound {};
        bound.sin_family = AF_INET;
        bound.sin_port = htons(1900);
        ::bind(responder, reinterpret_cast<sockaddr*>(&bound), sizeof bound);
        ip_mreq membership {};
        membership.imr_multiaddr.s_addr = htonl(0xEFFFFFFA);
        membership.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
        if (::setsockopt(responder, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
            skipped = std::string("no multicast membership on lo: ") + std::strerror(errno);
            ::close(responder);
            return;
        }

        Gateway gateway(description("/ctl/IPConn"), [](const std::string& action, const std::string&) {
            return ok(action, "<NewExternalIPAddress>198.51.100.2</NewExternalIPAddress>");
        });
        WexoUpnpRef* module = WexoUpnpCreate();
        if (!module) {
            failures.push_back("no module");
            ::close(responder);
            return;
        }
        WexoUpnpControl(module, sel("macr"), sel("dscg"), 0, nullptr);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (WexoUpnpStatus(module, sel("done"), nullptr, 0) != 1 && std::chrono::steady_clock::now() < deadline) {
            WexoUpnpUpdate(module);
            pollfd p { responder, POLLIN, 0 };
            if (::poll(&p, 1, 0) > 0) {
                char datagram[2048];
                sockaddr_in from {};
                socklen_t fromLength = sizeof from;
                const ssize_t n = ::recvfrom(responder, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from),
                                             &fromLength);
                if (n > 0) {
                    search.assign(datagram, static_cast<size_t>(n));
                    const std::string reply = ssdpAnswer(gateway.url("/desc.xml"));
                    ::sendto(responder, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
                }
            }
            SocketControl(nullptr, sel("poll"), 5, nullptr, nullptr);
        }
        if (WexoUpnpStatus(module, sel("stat"), nullptr, 0) != (1 | 2 | 4))
            failures.push_back("status " + std::to_string(WexoUpnpStatus(module, sel("stat"), nullptr, 0)));
        if (static_cast<std::uint32_t>(WexoUpnpStatus(module, sel("extn"), nullptr, 0)) != 0xC6336402u)
            failures.push_back("external address");
        WexoUpnpDestroy(module);
        ::close(responder);
    });
    isolated.join();
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
    EXPECT_EQ(search, kSearch);
    EXPECT_TRUE(failures.empty()) << failures.front();
}

} // namespace
