// The client's JSON batch store: snapshots built here byte by byte from their layout, restored into
// a client's store and posted gzip-compressed to the recording loopback server.

#include "ClientSupport.h"

#include "TelemetryAPI/dev/source/client/WexoTelemetryBatchStore.h"
#include "TelemetryAPI/dev/source/client/WexoTelemetryPrivate.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <map>
#include <mutex>

using namespace TelemetryClientTest;

namespace {

using VelmarTest::HttpRequest;
using VelmarTest::HttpResponse;
using Clock = std::chrono::steady_clock;

struct EventSpec {
    std::string name = "ev";
    std::string body; // a fragment that begins with a comma
    std::int32_t s = 1;
    std::int32_t priority = 0;
    std::int64_t gid = 7;
    std::int64_t sid = 0;
    std::map<std::string, std::string> context;
    std::map<std::string, std::string> values;
};

void setField(WexoTelemetryContextRecord& record, const std::string& key, const std::string& value)
{
    for (const WexoTelemetryFieldInfo& info : kWexoTelemetryContextFields)
        if (key == info.key) {
            std::strncpy(reinterpret_cast<char*>(&record) + info.offset, value.c_str(),
                         static_cast<std::size_t>(info.capacity) - 1);
            return;
        }
    ADD_FAILURE() << "no context field " << key;
}

void put32(QByteArray& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put64(QByteArray& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t checksum(const QByteArray& bytes)
{
    std::uint32_t h = 0;
    for (int i = 4; i < bytes.size(); ++i)
        h = h * 13u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(bytes[i])));
    return h;
}

void fixChecksum(QByteArray& bytes)
{
    const std::uint32_t h = checksum(bytes);
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((h >> (8 * i)) & 0xFF);
}

struct SnapshotSpec {
    WexoTelemetryDescriptiveHeader header{};
    WexoTelemetryContextRecord context{};
    std::string applicationId;
    std::int64_t sid = 0x1122334455667788;
    std::vector<EventSpec> events;
    QByteArray waiting; // a body waiting, without its terminator
    std::uint32_t version = 1;
};

// The layout: checksum, version, header, context, application id, sid, second value, events,
// waiting body.
QByteArray build(const SnapshotSpec& spec)
{
    QByteArray out(4, '\0');
    put32(out, spec.version);
    out.append(reinterpret_cast<const char*>(&spec.header), 7632);
    out.append(reinterpret_cast<const char*>(&spec.context), 8504);
    put32(out, static_cast<std::uint32_t>(spec.applicationId.size() + 1));
    out.append(spec.applicationId.c_str(), static_cast<int>(spec.applicationId.size() + 1));
    put64(out, static_cast<std::uint64_t>(spec.sid));
    put64(out, 5);
    put32(out, static_cast<std::uint32_t>(spec.events.size()));
    for (const EventSpec& e : spec.events) {
        put32(out, static_cast<std::uint32_t>(e.body.size()));
        QByteArray event(17128, '\0');
        std::strncpy(event.data(), e.name.c_str(), 63);
        std::strncpy(event.data() + 64, "2026-12-13T01:02:03", 23);
        QByteArray numbers;
        put32(numbers, static_cast<std::uint32_t>(e.body.size()));
        put32(numbers, static_cast<std::uint32_t>(e.s));
        put32(numbers, static_cast<std::uint32_t>(e.priority));
        put64(numbers, static_cast<std::uint64_t>(e.gid));
        put64(numbers, static_cast<std::uint64_t>(e.sid ? e.sid : spec.sid));
        event.replace(92, numbers.size(), numbers);
        WexoTelemetryContextRecord context = spec.context;
        WexoTelemetryContextRecord values{};
        for (const auto& f : e.context)
            setField(context, f.first, f.second);
        for (const auto& f : e.values)
            setField(values, f.first, f.second);
        event.replace(120, 8504, QByteArray(reinterpret_cast<const char*>(&context), 8504));
        event.replace(8624, 8504, QByteArray(reinterpret_cast<const char*>(&values), 8504));
        out.append(event);
        out.append(e.body.c_str(), static_cast<int>(e.body.size()));
    }
    put32(out, spec.waiting.isEmpty() ? 0 : static_cast<std::uint32_t>(spec.waiting.size() + 1));
    if (!spec.waiting.isEmpty())
        out.append(spec.waiting).append('\0');
    fixChecksum(out);
    return out;
}

SnapshotSpec defaultSpec()
{
    SnapshotSpec spec;
    WexoTelemetryDescriptiveHeader& h = spec.header;
    std::strcpy(h.et, "client");
    std::strcpy(h.v, "10.5.86");
    std::strcpy(h.tid, "velmar-setup");
    std::strcpy(h.tidt, "app");
    std::strcpy(h.rel, "prod");
    std::strcpy(h.plat, "pc");
    std::strcpy(h.pid, "fallback-pid");
    std::strcpy(h.loc, "en_US");
    std::strcpy(h.custom, "{\"k\":\"v\"}");
    spec.applicationId = "velmar-app";
    setField(spec.context, "pid", "player-1");
    setField(spec.context, "pidt", "persona");
    setField(spec.context, "plat", "pc");
    return spec;
}

QByteArray gunzip(const QByteArray& in)
{
    z_stream stream{};
    if (inflateInit2(&stream, 31) != Z_OK)
        return {};
    QByteArray out(1 << 20, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream.avail_in = static_cast<uInt>(in.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    if (result != Z_STREAM_END)
        return {};
    out.resize(static_cast<int>(stream.total_out));
    return out;
}

struct StoreRecord {
    std::function<void(WexoTelemetryBatchStore*)> onSnapshotDone;
    std::vector<std::int32_t> results;
    std::vector<Clock::time_point> resultTimes; // when each result reached the client
    std::vector<std::int32_t> snapshotsDone;
    int dataLosses = 0;
};
StoreRecord g_store;

void onStoreResult(WexoTelemetryBatchStore*, std::int32_t result)
{
    g_store.results.push_back(result);
    g_store.resultTimes.push_back(Clock::now());
}
void onSnapshotDone(WexoTelemetryBatchStore* store, std::int32_t code)
{
    g_store.snapshotsDone.push_back(code);
    if (g_store.onSnapshotDone)
        g_store.onSnapshotDone(store);
}
void onStoreLoss(WexoTelemetryBatchStore*)
{
    ++g_store.dataLosses;
}

// A client whose store posts to the harness's server; answers are given in turn, then 200.
struct StoreHarness {
    explicit StoreHarness(QList<int> codes = {})
    {
        g_store = StoreRecord();
        auto script = std::make_shared<QList<int>>(codes);
        h.server.route("POST", "/zunraEvents", [this, script](const HttpRequest&) {
            {
                std::lock_guard<std::mutex> guard(mutex);
                arrivals.push_back(Clock::now());
            }
            HttpResponse r;
            if (!script->isEmpty())
                r.status = script->takeFirst();
            return r;
        });
        c = h.client();
        store = &c->batchStore;
        // Every post is due at once; only back-off delays wait.
        WexoTelemetryControl(c, code("timp"), 0, nullptr);
        WexoTelemetryConnectionHeader connection{};
        std::strcpy(connection.server, "http://127.0.0.1");
        connection.port = h.server.port();
        std::strcpy(connection.environment, "test");
        store->setConnectionHeader(connection);
        store->setResultCallback(onStoreResult);
        store->setSnapshotCompleteCallback(onSnapshotDone);
        store->setDataLossCallback(onStoreLoss);
    }

    bool pumpUntilPosts(int count)
    {
        return h.pumpUntil(c, [&] { return h.server.hits("POST", "/zunraEvents") >= count && !busy(); });
    }
    bool busy() const
    {
        WexoTelemetryBatchStore* second = store->secondStore();
        return second && WexoTelemetryStatus(c, code("done"), nullptr, 0) != 1 && g_store.results.empty();
    }
    HttpRequest request(int index) const
    {
        QList<HttpRequest> posts;
        for (const HttpRequest& r : h.server.requests())
            if (r.path() == "/zunraEvents")
                posts << r;
        return index < posts.size() ? posts.at(index) : HttpRequest{};
    }
    QByteArray document(int index, const std::string& saveAs = {}) const
    {
        const QByteArray body = request(index).body;
        if (!saveAs.empty())
            saveBody(saveAs + ".json.gz", body.toStdString());
        return body.startsWith('{') ? body : gunzip(body);
    }

    ClientHarness h;
    WexoTelemetryRef* c = nullptr;
    WexoTelemetryBatchStore* store = nullptr;
    std::mutex mutex;
    std::vector<Clock::time_point> arrivals;
};

QJsonObject parse(const QByteArray& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << " in " << text.toStdString();
    return document.object();
}

// The keys of the object that starts at `from`, in the order written.
bool inOrder(const QByteArray& text, const QList<QByteArray>& keys)
{
    int at = 0;
    for (const QByteArray& key : keys) {
        at = text.indexOf("\"" + key + "\":", at);
        if (at < 0)
            return false;
    }
    return true;
}

TEST(TelemetryBatchStore, AnEventTooLargeForAnyDocumentLeavesTheHeaderObject)
{
    StoreHarness s;
    SnapshotSpec spec = defaultSpec();
    std::strcpy(spec.header.mac, "00:11:22:33:44:55");
    std::strcpy(spec.header.subs, "[\"gold\"]");
    EventSpec huge;
    huge.body = ",\"pad\":\"" + std::string(20000, 'x') + "\"";
    spec.events = {huge};
    WexoTelemetryControl(s.c, code("tcip"), 1, nullptr);
    const QByteArray snapshot = build(spec);
    ASSERT_EQ(s.store->restoreSnapshot(snapshot.constData(), snapshot.size()), 0);
    ASSERT_TRUE(s.pumpUntilPosts(1));

    const HttpRequest post = s.request(0);
    EXPECT_EQ(post.header("Content-Type"), "application/json; charset=UTF-8");
    EXPECT_EQ(post.header("Content-Encoding"), "gzip");
    EXPECT_EQ(post.header("x-yarro-game-id"), "velmar-setup");
    EXPECT_EQ(post.header("x-yarro-game-id-type"), "app");
    EXPECT_EQ(post.header("x-yarro-taxv"), "1.3");
    EXPECT_EQ(post.header("x-yarro-env"), "test");
    EXPECT_EQ(post.header("application-id"), "velmar-app");
    EXPECT_EQ(post.header("x-yarro-privacy-tcip"), "1");

    const QByteArray text = s.document(0, "header-only");
    const QJsonObject document = parse(text);
    EXPECT_FALSE(document.contains("contexts"));
    EXPECT_TRUE(inOrder(text, {"taxv", "sdkv", "sdkt", "sid", "tidt", "tid", "rel", "v", "plat", "et", "ts_post",
                               "custom", "mac", "loc", "subs"}))
        << text.toStdString();
    EXPECT_EQ(document.value("sdkv").toString(), "14.2.4");
    EXPECT_EQ(document.value("sdkt").toString(), "telemetry");
    EXPECT_EQ(document.value("sid").toString(), QString::number(0x1122334455667788LL));
    EXPECT_EQ(document.value("ts_post").toString().size(), 19);
    EXPECT_EQ(document.value("subs").toArray().at(0).toString(), "gold");
    EXPECT_FALSE(document.contains("clientIP"));
    EXPECT_EQ(s.store->secondStore()->pendingCount(), 0);
}

TEST(TelemetryBatchStore, EventsShareAContextUntilAFieldChangesThenADeltaFollows)
{
    StoreHarness s;
    SnapshotSpec spec = defaultSpec();
    setField(spec.context, "pid", "");
    setField(spec.context, "pidt", "");
    EventSpec first;
    first.name = "login \"quoted\"\n";
    first.body = ",\"extra\":1";
    first.values = {{"lev", "3"}};
    EventSpec second;
    second.name = "second";
    second.s = 2;
    EventSpec third;
    third.name = "third";
    third.context = {{"tid", "other-title"}};
    spec.events = {first, second, third};
    const QByteArray snapshot = build(spec);
    ASSERT_EQ(s.store->restoreSnapshot(snapshot.constData(), snapshot.size()), 0);
    ASSERT_TRUE(s.pumpUntilPosts(1));

    const QByteArray text = s.document(0, "contexts");
    const QJsonArray contexts = parse(text).value("contexts").toArray();
    ASSERT_EQ(contexts.size(), 2) << text.toStdString();
    const QJsonObject shared = contexts.at(0).toObject();
    EXPECT_FALSE(shared.value("c_delta").toBool());
    EXPECT_EQ(shared.value("pid").toString(), "fallback-pid");
    EXPECT_EQ(shared.value("pidt").toString(), "unknown");
    EXPECT_EQ(shared.value("plat").toString(), "pc");
    EXPECT_EQ(shared.value("gid").toString(), "7");
    EXPECT_FALSE(shared.contains("sid")) << "the header's session";
    EXPECT_FALSE(shared.contains("tid"));
    const QJsonArray events = shared.value("events").toArray();
    ASSERT_EQ(events.size(), 2);
    const QJsonObject core = events.at(0).toObject().value("core").toObject();
    EXPECT_EQ(core.value("en").toString(), "login \"quoted\"\n");
    EXPECT_EQ(core.value("lev").toString(), "3");
    EXPECT_EQ(core.value("ts_event").toString(), "2026-12-13T01:02:03");
    EXPECT_EQ(events.at(0).toObject().value("extra").toInt(), 1);
    EXPECT_EQ(events.at(1).toObject().value("core").toObject().value("s").toInt(), 2);

    const QJsonObject delta = contexts.at(1).toObject();
    EXPECT_TRUE(delta.value("c_delta").toBool());
    EXPECT_EQ(delta.value("pid").toString(), "fallback-pid");
    EXPECT_EQ(delta.value("tid").toString(), "other-title");
    EXPECT_FALSE(delta.contains("gid"));
    EXPECT_FALSE(delta.contains("plat"));
    EXPECT_EQ(delta.value("events").toArray().size(), 1);
    EXPECT_TRUE(inOrder(text, {"c_delta", "pid", "pidt", "plat", "gid", "events", "core", "en", "s", "ts_event", "lev",
                               "custom", "extra"}));
    EXPECT_EQ(g_store.results, (std::vector<std::int32_t>{200}));
    EXPECT_EQ(g_store.snapshotsDone, (std::vector<std::int32_t>{200}));
    EXPECT_EQ(WexoTelemetryStatus(s.c, code("done"), nullptr, 0), 1);
}

TEST(TelemetryBatchStore, CustomGetsTheUnderageMemberFirst)
{
    struct Case {
        int underage; // -1 not set
        const char* custom;
        const char* stored;
    } cases[] = {
        {-1, "{\"a\":1}", "{\"underage_flag\":null,\"a\":1}"},
        {-1, "{}", "{\"underage_flag\":null}"},
        {-1, "", "{\"underage_flag\":null}"},
        {1, "{ \"a\":1}", "{\"underage_flag\":true, \"a\":1}"},
        {0, "{\"a\":{\"b\":2}}", "{\"underage_flag\":false,\"a\":{\"b\":2}}"},
        {1, "{\"underage_flag\":false}", "{\"underage_flag\":false}"},
        {1, "no object", "no object"},
    };
    for (const Case& k : cases) {
        StoreHarness s;
        if (k.underage >= 0)
            WexoTelemetryControl(s.c, code("uage"), k.underage, nullptr);
        s.store->setContextField(kWexoTelemetryContextCustom, k.custom, true);
        EXPECT_STREQ(s.store->contextField(kWexoTelemetryContextCustom), k.stored) << k.custom;
    }
}

TEST(TelemetryBatchStore, TheDocumentsCustomValuesCarryTheUnderageFlag)
{
    StoreHarness s;
    WexoTelemetryControl(s.c, code("uage"), 1, nullptr);
    SnapshotSpec spec = defaultSpec();
    spec.sid = 0; // made from the time and the header when the document is written
    EventSpec e;
    e.values = {{"custom", "{\"own\":1}"}};
    spec.events = {e};
    const QByteArray snapshot = build(spec);
    ASSERT_EQ(s.store->restoreSnapshot(snapshot.constData(), snapshot.size()), 0);
    ASSERT_TRUE(s.pumpUntilPosts(1));
    const QJsonObject document = parse(s.document(0));
    const std::int64_t sid = document.value("sid").toString().toLongLong();
    EXPECT_NE(sid, 0);
    EXPECT_LE(std::abs(static_cast<std::int64_t>(static_cast<std::uint32_t>(sid)) - static_cast<std::int64_t>(time(nullptr))), 60);
    EXPECT_TRUE(document.value("custom").toObject().value("underage_flag").toBool());
    const QJsonObject core =
        document.value("contexts").toArray().at(0).toObject().value("events").toArray().at(0).toObject().value("core").toObject();
    EXPECT_EQ(core.value("custom").toObject(), (QJsonObject{{"underage_flag", true}, {"own", 1}}));
}

TEST(TelemetryBatchStore, WithoutCompressionTheTextGoesAsItIs)
{
    // "comp" 0 turns gzip off; a level that zlib refuses leaves the text uncompressed.
    const struct {
        const char* selector;
        std::int32_t code;
        std::int32_t value;
    } cases[] = {{"comp", code("comp"), 0}, {"coml", code("coml"), 42}};
    for (const auto& k : cases) {
        const char* selector = k.selector;
        StoreHarness s;
        WexoTelemetryControl(s.c, k.code, k.value, nullptr);
        SnapshotSpec spec = defaultSpec();
        spec.events = {EventSpec{}};
        const QByteArray snapshot = build(spec);
        ASSERT_EQ(s.store->restoreSnapshot(snapshot.constData(), snapshot.size()), 0);
        ASSERT_TRUE(s.pumpUntilPosts(1));
        EXPECT_TRUE(s.request(0).body.startsWith("{\"taxv\":")) << selector;
        EXPECT_TRUE(s.request(0).header("Content-Encoding").isEmpty()) << selector;
        parse(s.request(0).body);
    }
}

TEST(TelemetryBatchStore, FullDocumentsLeaveTheRestForTheNextPost)
{
    StoreHarness s;
    SnapshotSpec spec = defaultSpec();
    for (int i = 0; i < 5; ++i) {
        EventSpec e;
        e.name = "e" + std::to_string(i);
        e.body = ",\"pad\":\"" + std::string(5000, static_cast<char>('a' + i)) + "\"";
        spec.events.push_back(e);
    }
    const QByteArray snapshot = build(spec);
    ASSERT_EQ(s.store->restoreSnapshot(snapshot.constData(), snapshot.size()), 0);
    ASSERT_TRUE(s.h.pumpUntil(s.c, [&] {
        WexoTelemetryControl(s.c, code("flsh"), 1, nullptr);
        return g_store.snapshotsDone.size() == 1;
    }));
    std::vector<std::string> names;
    for (int i = 0; i < s.h.server.hits("POST", "/zunraEvents"); ++i) {
        const QByteArray text = s.document(i);
        EXPECT_LT(text.size(), 16384);
        for (const QJsonValue context : parse(text).value("contexts").toArray())
            for (const QJsonValue event : context.toObject().value("events").toArray())
                names.push_back(event.toObject().value("core").toObject().value("en").toString().toStdString());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"e0", "e1", "e2", "e3", "e4"}));
    EXPECT_EQ(s.h.server.hits("POST", "/zunraEvents"), 2);
}

TEST(TelemetryBatchStore, WhileTheClientIsHaltedOnlyPriorityEventsGo)
{
    StoreHarness s;
    WexoTelemetryControl(s.c, code("halt"), 1, nullptr);
    SnapshotSpec spec = defaultSpec();
    EventSpec urgent;
    urgent.name = "urgent";
    urgent.priority = 1;
    EventSpec normal;
    normal.name = "normal";
    spec.events = {urgent, urgent, normal, urgent};
    const QByteArray snapshot = build(spec);
    ASSERT_EQ(s.store->restoreSnapshot(snapshot.constData(), snapshot.size()), 0);
    ASSERT_TRUE(s.pumpUntilPosts(1));
    for (int i = 0; i < 5; ++i)
        WexoTelemetryUpdate(s.c);
    ASSERT_EQ(s.h.server.hits("POST", "/zunraEvents"), 1);
    const QJsonArray events = parse(s.document(0)).value("contexts").toArray().at(0).toObject().value("events").toArray();
    EXPECT_EQ(events.size(), 2);
    EXPECT_EQ(s.store->secondStore()->pendingCount(), 2);

    WexoTelemetryControl(s.c, code("halt"), 0, nullptr);
    ASSERT_TRUE(s.h.pumpUntil(s.c, [&] { return g_store.snapshotsDone.size() == 1; }));
    EXPECT_EQ(s.h.server.hits("POST", "/zunraEvents"), 2);
}

TEST(TelemetryBatchStore, RetryableAnswersBackOffThenSucceed)
{
    StoreHarness s({503, 503, 503});
    SnapshotSpec spec = defaultSpec();
    spec.events = {EventSpec{}};
    const QByteArray snapshot = build(spec);
    const Clock::time_point restored = Clock::now();
    ASSERT_EQ(s.store->restoreSnapshot(snapshot.constData(), snapshot.size()), 0);
    ASSERT_TRUE(s.h.pumpUntil(s.c, [&] { return g_store.results.size() == 4; }));
    EXPECT_EQ(g_store.results, (std::vector<std::int32_t>{503, 503, 503, 200}));
    EXPECT_EQ(s.store->secondStore()->failureCount(), 0);
    EXPECT_EQ(g_store.dataLosses, 0);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(s.request(i).body, s.request(0).body);
    // After n failures the delay is (a random number below 2^n - 1, plus 1) times 500 ms, counted
    // from the failed post's start. That start is not seen here, but it comes after the restore
    // (the first post) or after the result of the post before it reached the client: the next
    // post arrives at least 500 ms after that moment, however late a loaded machine runs
    // anything. A post may leave late, never early: the upper bounds allow a second of slack.
    const long long longest[] = {500, 1500, 3500};
    std::lock_guard<std::mutex> guard(s.mutex);
    ASSERT_EQ(s.arrivals.size(), 4u);
    ASSERT_EQ(g_store.resultTimes.size(), 4u);
    const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    for (int i = 0; i < 3; ++i) {
        const Clock::time_point failedPostAfter = i == 0 ? restored : g_store.resultTimes[i - 1];
        EXPECT_GE(ms(s.arrivals[i + 1] - failedPostAfter), 500) << i;
        EXPECT_LE(ms(s.arrivals[i + 1] - s.arrivals[i]), longest[i] + 1000) << i;
    }
}

TEST(TelemetryBatchStore, AnswersThatMayNotBeRetriedDropTheBatchAtOnce)
{
    // A 404 is never retried; a closed port is, but not beyond a retry limit of 1.
    for (const bool closed : {false, true}) {
        StoreHarness s({404});
        if (closed) {
            WexoTelemetryConnectionHeader connection{};
            std::strcpy(connection.server, "http://127.0.0.1");
            connection.port = VelmarTest::HttpTestServer::closedPort();
            s.store->setConnectionHeader(connection);
            WexoTelemetryControl(s.c, code("mrsd"), 1, nullptr);
        }
        SnapshotSpec spec = defaultSpec();
        spec.events = {EventSpec{}};
        const QByteArray snapshot = build(spec);
        ASSERT_EQ(s.store->restoreSnapshot(snapshot.constData(), snapshot.size()), 0);
        ASSERT_TRUE(s.h.pumpUntil(s.c, [&] { return g_store.dataLosses == 1; })) << closed;
        WexoTelemetryUpdate(s.c);
        EXPECT_EQ(s.h.server.hits("POST", "/zunraEvents"), closed ? 0 : 1);
        ASSERT_EQ(g_store.results.size(), 1u) << closed;
        EXPECT_EQ(g_store.snapshotsDone, g_store.results);
        if (closed)
            EXPECT_LT(g_store.results[0], 0);
        else
            EXPECT_EQ(g_store.results[0], 404);
        EXPECT_EQ(s.store->status(code("bbfp"), nullptr, 0), 0);
        EXPECT_EQ(WexoTelemetryStatus(s.c, code("done"), nullptr, 0), 1);
    }
}

TEST(TelemetryBatchStore, TheNextSnapshotMayBeRestoredWhenTheLastOneIsDone)
{
    StoreHarness s;
    SnapshotSpec spec = defaultSpec();
    EventSpec first;
    first.name = "first";
    spec.events = {first};
    const QByteArray one = build(spec);
    spec.events[0].name = "second";
    const QByteArray two = build(spec);
    std::int32_t restored = 1;
    g_store.onSnapshotDone = [&](WexoTelemetryBatchStore* store) {
        if (restored == 1)
            restored = store->restoreSnapshot(two.constData(), two.size());
    };
    ASSERT_EQ(s.store->restoreSnapshot(one.constData(), one.size()), 0);
    ASSERT_TRUE(s.h.pumpUntil(s.c, [&] { return g_store.snapshotsDone.size() == 2; }));
    EXPECT_EQ(restored, 0);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject core = parse(s.document(i))
                                     .value("contexts").toArray().at(0).toObject()
                                     .value("events").toArray().at(0).toObject()
                                     .value("core").toObject();
        EXPECT_EQ(core.value("en").toString(), i == 0 ? "first" : "second");
    }
}

TEST(TelemetryBatchStore, RestoreRefusesWhatItCannotTrust)
{
    StoreHarness s;
    SnapshotSpec spec = defaultSpec();
    spec.events = {EventSpec{}};
    const QByteArray good = build(spec);
    QByteArray badSum = good;
    badSum[100] = static_cast<char>(badSum[100] ^ 1);
    SnapshotSpec otherVersion = spec;
    otherVersion.version = 2;
    QByteArray tooManyEvents = good;
    tooManyEvents[16148 + 11 + 16] = 9; // N behind "velmar-app\0", the sid and the second value
    fixChecksum(tooManyEvents);
    QByteArray longBody = good;
    longBody[16148 + 11 + 20] = 0x7F; // B of the first event
    fixChecksum(longBody);
    QByteArray cut = good.left(17000);
    fixChecksum(cut);
    QByteArray noApplicationId = good.left(16144); // L 0: no room for the id's terminator
    put32(noApplicationId, 0);
    noApplicationId.append(good.mid(16148 + 11));
    fixChecksum(noApplicationId);

    struct Case {
        const char* name;
        QByteArray bytes;
        std::int32_t result;
    } cases[] = {
        {"checksum", badSum, -3},
        {"version", build(otherVersion), -4},
        {"event count past the end", tooManyEvents, -7},
        {"body length past the end", longBody, -7},
        {"cut", cut, -7},
        {"application id without its terminator's room", noApplicationId, -7},
        {"short", good.left(3), -3},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(s.store->restoreSnapshot(k.bytes.constData(), k.bytes.size()), k.result) << k.name;
        EXPECT_EQ(s.store->status(code("nump"), nullptr, 0), 0) << k.name;
    }
    EXPECT_EQ(s.store->restoreSnapshot(nullptr, 10), -1);

    // A halted client keeps the restored events: a second restore waits for them.
    WexoTelemetryControl(s.c, code("halt"), 1, nullptr);
    ASSERT_EQ(s.store->restoreSnapshot(good.constData(), good.size()), 0);
    EXPECT_EQ(s.store->restoreSnapshot(good.constData(), good.size()), -2);
    EXPECT_EQ(s.store->secondStore()->restoreSnapshot(good.constData(), good.size()), -5);
    EXPECT_EQ(s.store->status(code("nump"), nullptr, 0), 0);
    EXPECT_EQ(s.store->secondStore()->pendingCount(), 1);
    EXPECT_EQ(WexoTelemetryStatus(s.c, code("done"), nullptr, 0), 0);
}

// An application id field whose last byte is not the terminator: the id is the text before that
// place, and the snapshot written again is the well-formed one, no larger than its source.
TEST(TelemetryBatchStore, TheApplicationIdEndsWhereItsTerminatorBelongs)
{
    SnapshotSpec spec = defaultSpec();
    spec.events = {EventSpec{}};
    spec.waiting = "{\"waiting\":true}";
    const QByteArray terminated = build(spec);
    QByteArray unterminated = terminated;
    ASSERT_EQ(unterminated.at(16148 + 10), '\0'); // behind "velmar-app"
    unterminated[16148 + 10] = '\x10';
    fixChecksum(unterminated);

    StoreHarness s;
    WexoTelemetryControl(s.c, code("halt"), 1, nullptr);
    ASSERT_EQ(s.store->restoreSnapshot(unterminated.constData(), unterminated.size()), 0);
    WexoTelemetryBatchStore* second = s.store->secondStore();
    const std::int32_t size = second->writeSnapshot(3, nullptr, 0);
    ASSERT_EQ(size, terminated.size());
    QByteArray again(size, '\0');
    ASSERT_EQ(second->writeSnapshot(3, again.data(), size), size);
    EXPECT_EQ(again.toHex(), terminated.toHex());
}

TEST(TelemetryBatchStore, EventsPendingAtDisconnectSurviveAndTheirSnapshotPosts)
{
    SnapshotSpec spec = defaultSpec();
    EventSpec a;
    a.name = "a";
    EventSpec b;
    b.name = "b";
    b.values = {{"map", "harbour"}};
    b.body = ",\"n\":2";
    spec.events = {a, b};
    spec.waiting = "{\"waiting\":true}";
    const QByteArray original = build(spec);

    QByteArray again;
    {
        StoreHarness s;
        WexoTelemetryControl(s.c, code("halt"), 1, nullptr);
        ASSERT_EQ(s.store->restoreSnapshot(original.constData(), original.size()), 0);
        WexoTelemetryUpdate(s.c);
        WexoTelemetryDisconnect(s.c);
        WexoTelemetryBatchStore* second = s.store->secondStore();
        ASSERT_EQ(second->pendingCount(), 2);
        const std::int32_t size = second->writeSnapshot(3, nullptr, 0);
        EXPECT_EQ(second->writeSnapshot(3, again.data(), size - 1), -1);
        again.resize(size);
        EXPECT_EQ(second->writeSnapshot(3, again.data(), size), size);
        EXPECT_EQ(s.h.server.hits("POST", "/zunraEvents"), 0);
    }
    // The second store writes back what it was given.
    EXPECT_EQ(again.toHex(), original.toHex());

    StoreHarness s;
    ASSERT_EQ(s.store->restoreSnapshot(again.constData(), again.size()), 0);
    ASSERT_TRUE(s.h.pumpUntil(s.c, [&] {
        WexoTelemetryControl(s.c, code("flsh"), 1, nullptr);
        return g_store.snapshotsDone.size() == 1;
    }));
    ASSERT_EQ(s.h.server.hits("POST", "/zunraEvents"), 2);
    EXPECT_EQ(s.request(0).body, "{\"waiting\":true}");
    const QJsonArray events =
        parse(s.document(1)).value("contexts").toArray().at(0).toObject().value("events").toArray();
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events.at(1).toObject().value("core").toObject().value("map").toString(), "harbour");
    EXPECT_EQ(events.at(1).toObject().value("n").toInt(), 2);
}

} // namespace
