#pragma once
// The local test platform: the tests' stand-in for the online service on 127.0.0.1. It answers the
// update query (at the update-URL path, any version, locale, build type and query), the licence and
// the package, and 404 to everything else. Every request is recorded; each of the three routes can
// be scripted to stall, to send slowly, to answer 404, to answer with the server code 10102 or to
// send a damaged body.
// Telemetry has a receiver of its own on 127.0.0.1 (the primary and the sampled senders' posts are
// taken and answered 200), so that a machine set up for the platform sends its events nowhere else
// and the platform's own requests stay the service's alone.
//
// Threading: as HttpTestServer (the server runs on a thread of its own); every member may be called
// from any thread.

#include "helpers/HttpTestServer.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <mutex>

namespace VelmarTest {

// What the update query answers.
struct PlatformRelease {
    QString version = QStringLiteral("10.6.0.1");
    QString buildType = QStringLiteral("PROD");
    QString updateRule = QStringLiteral("REQUIRED"); // "OPTIONAL", "REQUIRED", "MANDATORY"
    QString eulaVersion = QStringLiteral("3");
    QString eulaFileName = QStringLiteral("eula.html"); // served at /eula/<name>
    QByteArray eula = "<html><body>Licence agreement</body></html>";
    QString packageFileName = QStringLiteral("VelmarSetup.zip"); // served at /package/<name>
    QString packagePath; // the package file on disk; read at each request (empty: 404)
};

class LocalPlatform {
public:
    // The paths the platform serves.
    static constexpr const char* kQueryPrefix = "/autopatch/2/upgradeFrom/";
    static constexpr const char* kEulaPrefix = "/eula/";
    static constexpr const char* kPackagePrefix = "/package/";

    enum class Route { Query, Eula, Package };
    enum class Fault {
        None,
        Stall,      // hold the answer until releaseStalled()
        Slow,       // send the body at slowBytesPerSecond()
        NotFound,   // 404 without a body
        ServerCode, // 404 with the server's code 10102
        Damaged,    // the whole body, 64 bytes in its middle flipped (a package that arrives whole but wrong)
    };

    LocalPlatform();
    ~LocalPlatform();
    LocalPlatform(const LocalPlatform&) = delete;
    LocalPlatform& operator=(const LocalPlatform&) = delete;

    bool isListening() const { return mServer.isListening(); }
    quint16 port() const { return mServer.port(); }
    // The setting's template: "http://127.0.0.1:<port>/autopatch/2/upgradeFrom/%1/%2/%3?platform=%4
    // &osVersion=%5&servicePackVersion=%6&priority=%7".
    QString updateUrlTemplate() const;
    QString eulaUrl() const;    // where the answer says the licence is
    QString packageUrl() const; // where the answer says the package is
    // The update answer's XML as served now.
    QByteArray updateAnswer() const;

    void setRelease(const PlatformRelease& release);
    PlatformRelease release() const;

    // The next `times` requests of `route` get `fault` (times < 0: every later one); then the route
    // answers normally again. A later call replaces the script of that route.
    void script(Route route, Fault fault, int times = -1);
    // Lets every stalled answer go out: those held now and those of requests already received
    // whose answer is still being made; a later request's stall waits for the next release.
    void releaseStalled();
    static constexpr qint64 slowBytesPerSecond() { return 64 * 1024; }

    // Every request received so far, in arrival order.
    QList<HttpRequest> requests() const { return mServer.requests(); }
    // The requests of one route (by path), in arrival order.
    QList<HttpRequest> requests(Route route) const;
    // Waits (running the calling thread's event loop) until `count` requests have arrived.
    bool waitForRequests(int count, int timeoutMs = 10000) const { return mServer.waitForRequests(count, timeoutMs); }

    HttpTestServer& server() { return mServer; }
    // The telemetry receiver's address ("http://127.0.0.1:<port>": the primary sender adds its
    // path), and the sampled sender's whole URL, for a core ini.
    QString telemetryServer() const;
    QString sampledTelemetryUrl() const { return telemetryServer() + QStringLiteral("/sorvelEvents"); }
    QList<HttpRequest> telemetryRequests() const { return mTelemetry.requests(); }

private:
    struct Script {
        Fault fault = Fault::None;
        int remaining = 0; // < 0: for good
    };
    HttpResponse answer(Route route, const HttpRequest& request);
    HttpResponse normalAnswer(Route route, const HttpRequest& request) const;
    static void damage(HttpResponse& response);
    static const char* prefix(Route route);

    mutable std::mutex mLock;
    PlatformRelease mRelease;
    Script mScripts[3];
    std::shared_ptr<ResponseLatch> mLatch;
    int mReleasedThrough = 0; // requests up to this number were there at the last release
    HttpTestServer mTelemetry;
    HttpTestServer mServer; // last: its thread stops before the rest goes
};

} // namespace VelmarTest
