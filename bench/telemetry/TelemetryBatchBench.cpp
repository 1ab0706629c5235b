// A batch of 100 events written as the batch store's JSON document and gzip-compressed at level 1,
// against what a user would pick instead: the same members as QJsonObjects written by
// QJsonDocument::toJson(Compact) and compressed by zlib's compress2 at level 1. Reported as the
// ratio of real times per batch (ours / Qt's and zlib's).
#include "bench/support/RealTimeRatioReporter.h"

#include "TelemetryAPI/dev/source/client/WexoTelemetryPrivate.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

constexpr int kBatchEvents = 100;

struct WexoTelemetryBatchStoreProbe {
    static void fill(WexoTelemetryBatchStore& store)
    {
        for (int i = 0; i < kBatchEvents; ++i) {
            auto* node = static_cast<WexoTelemetryBatchStore::Node*>(
                WexoTelemetryInternal::allocBlock(store.m_allocator, sizeof(WexoTelemetryBatchStore::Node), "tlpb"));
            WexoTelemetryPendingEvent& event = node->event;
            std::snprintf(event.name, sizeof event.name, "install_step_%d", i % 7);
            std::strcpy(event.time, "2026-12-13T01:02:03");
            event.s = i;
            event.gid = 7;
            event.sid = store.m_sessionId;
            std::strcpy(event.context.pid, "player-1");
            std::strcpy(event.context.pidt, "persona");
            std::strcpy(event.context.plat, "pc");
            std::strcpy(event.context.custom, "{\"channel\":\"setup\"}");
            std::strcpy(event.values.lev, "3");
            const std::string body = ",\"step\":\"download\",\"bytes\":" + std::to_string(1048576 + i)
                                     + ",\"result\":\"ok\",\"mirror\":\"cdn-" + std::to_string(i % 3) + "\"";
            event.bodyLength = static_cast<std::int32_t>(body.size());
            event.body = static_cast<char*>(WexoTelemetryInternal::allocBlock(store.m_allocator, body.size() + 1, "tlpb"));
            std::memcpy(event.body, body.c_str(), body.size());
            store.append(node);
        }
    }
    static std::int32_t write(WexoTelemetryBatchStore& store)
    {
        store.writeDocument(false);
        const std::int32_t length = store.m_outputLength;
        store.emptyBuffers();
        return length;
    }
};

namespace {

void setHeader(WexoTelemetryBatchStore& store)
{
    WexoTelemetryDescriptiveHeader header{};
    std::strcpy(header.et, "client");
    std::strcpy(header.v, "10.5.86");
    std::strcpy(header.tid, "velmar-setup");
    std::strcpy(header.tidt, "app");
    std::strcpy(header.rel, "prod");
    std::strcpy(header.plat, "pc");
    std::strcpy(header.loc, "en_US");
    store.setDescriptiveHeader(header);
    store.setSessionId(0x1122334455667788);
}

void BM_batchStore(benchmark::State& state)
{
    WexoTelemetryRef* client = WexoTelemetryCreate(16384, nullptr);
    WexoTelemetryBatchStore& store = client->batchStore;
    store.create(102400);
    setHeader(store);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        WexoTelemetryBatchStoreProbe::fill(store);
        state.ResumeTiming();
        bytes = WexoTelemetryBatchStoreProbe::write(store);
        if (store.pendingCount() != 0)
            state.SkipWithError("the batch did not fit one document");
    }
    state.counters["gzip bytes"] = static_cast<double>(bytes);
    WexoTelemetryDestroy(client);
}
BENCHMARK(BM_batchStore)->UseRealTime();

void BM_qtJsonCompress2(benchmark::State& state)
{
    std::vector<Bytef> packed(compressBound(102400));
    uLongf bytes = 0;
    for (auto _ : state) {
        QJsonArray events;
        for (int i = 0; i < kBatchEvents; ++i) {
            QJsonObject core{{"en", QStringLiteral("install_step_%1").arg(i % 7)},
                             {"s", i},
                             {"ts_event", "2026-12-13T01:02:03"},
                             {"lev", "3"},
                             {"custom", QJsonObject{{"underage_flag", QJsonValue::Null}, {"channel", "setup"}}}};
            events.append(QJsonObject{{"core", core},
                                      {"step", "download"},
                                      {"bytes", 1048576 + i},
                                      {"result", "ok"},
                                      {"mirror", QStringLiteral("cdn-%1").arg(i % 3)}});
        }
        QJsonObject context{{"c_delta", false}, {"pid", "player-1"}, {"pidt", "persona"}, {"plat", "pc"},
                            {"custom", QJsonObject{{"underage_flag", QJsonValue::Null}, {"channel", "setup"}}},
                            {"gid", "7"}, {"events", events}};
        QJsonObject document{{"taxv", "1.3"}, {"sdkv", "14.2.4"}, {"sdkt", "telemetry"},
                             {"sid", "1234605616436508552"}, {"tidt", "app"}, {"tid", "velmar-setup"},
                             {"rel", "prod"}, {"v", "10.5.86"}, {"plat", "pc"}, {"et", "client"},
                             {"ts_post", "2026-12-13T01:02:03"},
                             {"custom", QJsonObject{{"underage_flag", QJsonValue::Null}}}, {"loc", "en_US"},
                             {"contexts", QJsonArray{context}}};
        const QByteArray text = QJsonDocument(document).toJson(QJsonDocument::Compact);
        bytes = static_cast<uLongf>(packed.size());
        compress2(packed.data(), &bytes, reinterpret_cast<const Bytef*>(text.constData()),
                  static_cast<uLong>(text.size()), 1);
        benchmark::DoNotOptimize(packed.data());
    }
    state.counters["zlib bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_qtJsonCompress2)->UseRealTime();

} // namespace
