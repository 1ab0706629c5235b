// Reading service answers: a 1,000-entry privacy-settings reply and a 1,000-friend list beside
// `xmllint --noout` on the same text, and a 1,000-vendor CDN list and a 1,000-persona expanded
// personas answer beside `jq . >/dev/null`. Each tool row reports x_own, its time per run as a
// multiple of the own reader's time per parse.

#include "services/rest/CdnEndpointsListResponse.h"
#include "services/rest/FerroUserResponses.h"
#include "services/rest/IdentityPortalResponses.h"
#include "services/rest/OfflineModeReply.h"
#include "services/rest/PrivacyGetSettingResponse.h"

#include <QBuffer>
#include <QNetworkRequest>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>

using namespace Velmar::Services;

namespace {

QByteArray privacyReply()
{
    QByteArray text = "<privacySettings>";
    for (int i = 0; i < 1000; ++i)
        text += "<privacySetting><userId>" + QByteArray::number(1000000 + i) + "</userId><category>GENERAL</category>"
                "<payload>cloud_saves_enabled=true;telemetry_enabled=false;showvelmaraftergameplay=" +
                QByteArray::number(i % 2) + "</payload></privacySetting>";
    return text + "</privacySettings>";
}

QByteArray cdnList()
{
    QByteArray text = "{\"vendorUrls\":[";
    for (int i = 0; i < 1000; ++i)
        text += QByteArray(i ? "," : "") + "{\"vendor\":\"v" + QByteArray::number(i) +
                "\",\"publishPoint\":\"http://cdn" + QByteArray::number(i) +
                ".example.net/pub\",\"publishPointHttps\":\"https://cdn" + QByteArray::number(i) +
                ".example.net/pub\"}";
    return text + "]}";
}

struct CdnReader : CdnEndpointsListResponse {
    CdnReader()
        : CdnEndpointsListResponse(AuthReply(new OfflineModeReply(QNetworkAccessManager::GetOperation,
                                                                  QNetworkRequest(), QNetworkReply::NoError),
                                             {}))
    {
    }
    using CdnEndpointsListResponse::parseSuccessBody;
};

QByteArray friendList()
{
    QByteArray text = "<users>";
    for (int i = 0; i < 1000; ++i)
        text += "<user><userId>" + QByteArray::number(1000000 + i) + "</userId><personaId>" +
                QByteArray::number(2000000 + i) + "</personaId><YarroID>player" + QByteArray::number(i) +
                "</YarroID><firstName>First</firstName><lastName>Last</lastName></user>";
    return text + "</users>";
}

QByteArray expandedPersonas()
{
    QByteArray text = "{\"personas\":{\"persona\":[";
    for (int i = 0; i < 1000; ++i)
        text += QByteArray(i ? "," : "") + "{\"personaId\":" + QByteArray::number(2000000 + i) +
                ",\"pidId\":1000123,\"displayName\":\"player" + QByteArray::number(i) +
                "\",\"name\":\"player\",\"namespaceName\":\"cem_yarro_id\",\"showPersona\":\"EVERYONE\","
                "\"status\":\"ACTIVE\",\"dateCreated\":\"2020-01-02T03:04Z\"}";
    return text + "]}}";
}

QNetworkReply* idleReply()
{
    return new OfflineModeReply(QNetworkAccessManager::GetOperation, QNetworkRequest(), QNetworkReply::NoError);
}

template <typename Response>
struct Reader : Response {
    template <typename Reply>
    explicit Reader(Reply reply) : Response(reply)
    {
    }
    bool read(const QByteArray& body)
    {
        QBuffer device;
        device.setData(body);
        device.open(QIODevice::ReadOnly);
        return this->parseSuccessBody(&device);
    }
};

bool readFriends(const QByteArray& body)
{
    Reader<UserFriendsResponse> reader(AuthReply(idleReply(), {}));
    return reader.read(body) && reader.userFriends().size() == 1000;
}

bool readPersonas(const QByteArray& body)
{
    Reader<IdentityPortalExpandedPersonasResponse> reader(idleReply());
    return reader.read(body) && reader.personaList().size() == 1000;
}

bool readPrivacy(const QByteArray& body)
{
    QList<PrivacyGetSettingResponse::UserPrivacySetting> settings;
    return PrivacyGetSettingResponse::parseBody(body, settings) && settings.size() == 1000;
}

bool readCdn(const QByteArray& body)
{
    CdnReader reader;
    QBuffer device;
    device.setData(body);
    device.open(QIODevice::ReadOnly);
    return reader.parseSuccessBody(&device) && reader.getHttpsVendors().size() == 1000;
}

// The own reader's seconds per parse, measured once per body.
double ownSeconds(const std::string& name, const std::function<bool()>& parse)
{
    static std::map<std::string, double> measured;
    auto found = measured.find(name);
    if (found != measured.end())
        return found->second;
    constexpr int kRounds = 20;
    parse();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i)
        benchmark::DoNotOptimize(parse());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRounds;
    return measured[name] = seconds;
}

void runOwn(benchmark::State& state, const QByteArray& body, bool (*parse)(const QByteArray&))
{
    for (auto _ : state)
        if (!parse(body)) {
            state.SkipWithError("the reader refused the body");
            return;
        }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void runTool(benchmark::State& state, const std::string& name, const QByteArray& body,
             bool (*parse)(const QByteArray&), const std::string& tool)
{
    char path[] = "/tmp/velmar-bench-rest-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || write(fd, body.constData(), body.size()) != body.size()) {
        state.SkipWithError("cannot write the body");
        return;
    }
    close(fd);
    const std::string command = tool + " " + path + " >/dev/null";
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError(("failed: " + command).c_str());
            break;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    unlink(path);
    state.counters["x_own"] = total / state.iterations() / ownSeconds(name, [&] { return parse(body); });
}

void BM_PrivacyReply(benchmark::State& state)
{
    runOwn(state, privacyReply(), readPrivacy);
}
void BM_PrivacyReplyXmllint(benchmark::State& state)
{
    runTool(state, "privacy", privacyReply(), readPrivacy, "xmllint --noout");
}
void BM_CdnList(benchmark::State& state)
{
    runOwn(state, cdnList(), readCdn);
}
void BM_CdnListJq(benchmark::State& state)
{
    runTool(state, "cdn", cdnList(), readCdn, "jq . <");
}

void BM_FriendList(benchmark::State& state)
{
    runOwn(state, friendList(), readFriends);
}
void BM_FriendListXmllint(benchmark::State& state)
{
    runTool(state, "friends", friendList(), readFriends, "xmllint --noout");
}
void BM_ExpandedPersonas(benchmark::State& state)
{
    runOwn(state, expandedPersonas(), readPersonas);
}
void BM_ExpandedPersonasJq(benchmark::State& state)
{
    runTool(state, "personas", expandedPersonas(), readPersonas, "jq . <");
}

} // namespace

BENCHMARK(BM_FriendList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FriendListXmllint)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_ExpandedPersonas)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandedPersonasJq)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_PrivacyReply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrivacyReplyXmllint)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_CdnList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CdnListJq)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

BENCHMARK_MAIN();
