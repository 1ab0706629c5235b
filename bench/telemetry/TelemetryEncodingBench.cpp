// Encoding one telemetry event, as the two senders do, against what a user would pick instead: a
// QJsonObject of the same fields written by QJsonDocument::toJson(Compact). Events of 0, 1 and 5
// attributes; reported as ratios of real times per event (ours / Qt's).
#include "bench/support/RealTimeRatioReporter.h"

#include "TelemetryAPI/dev/source/SorvelTelemetrySender.h"
#include "TelemetryAPI/dev/source/TelemetryEvent.h"
#include "TelemetryAPI/dev/source/client/WexoTelemetryPrivate.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <cstdarg>
#include <vector>

using VelmarTelemetry::TelemetryEvent;

namespace {

TelemetryEvent makeEvent(const TelemetryDataFormatTypes* types, ...)
{
    va_list args;
    va_start(args, types);
    TelemetryEvent event(nullptr, types, args);
    va_end(args);
    return event;
}

// INST/THIN/HRDW (no attributes), INST/THIN/CANC (text), INST/THIN/ISTR (five texts used).
const TelemetryEvent& eventWith(int attributes)
{
    static const TelemetryDataFormatTypes kNone[] = {TELEMETRY_FORMAT_UINT32, TELEMETRY_FORMAT_UINT32,
                                                     TELEMETRY_FORMAT_END};
    static const TelemetryDataFormatTypes kOne[] = {TELEMETRY_FORMAT_UINT32, TELEMETRY_FORMAT_UINT32,
                                                    TELEMETRY_FORMAT_STRING8, TELEMETRY_FORMAT_END};
    static const TelemetryDataFormatTypes kFive[] = {
        TELEMETRY_FORMAT_UINT32,  TELEMETRY_FORMAT_UINT32,  TELEMETRY_FORMAT_STRING8, TELEMETRY_FORMAT_STRING8,
        TELEMETRY_FORMAT_STRING8, TELEMETRY_FORMAT_STRING8, TELEMETRY_FORMAT_STRING8, TELEMETRY_FORMAT_END};
    static const TelemetryEvent none = makeEvent(kNone, 12u, 52u);
    static const TelemetryEvent one = makeEvent(kOne, 8u, 52u, "user cancelled");
    static const TelemetryEvent five = makeEvent(kFive, 2u, 52u, "10.5.86", "10.4.0", "full", "dvd", "0x1f");
    return attributes == 0 ? none : attributes == 1 ? one : five;
}

void BM_wxt3(benchmark::State& state)
{
    WexoTelemetryRef* client = WexoTelemetryCreate(655360, nullptr);
    WexoTelemetrySetProductInfo(client, 0, 3, "10.5.86.45038", 0);
    const TelemetryEvent& event = eventWith(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        WexoTelemetryEvent3 record;
        event.deserializeToEvent3(&record);
        if (WexoTelemetrySubmitEvent3Ex(client, &record, 0) == TELEMETRY_ERROR_FULL) {
            state.PauseTiming(); // empties the queue, as an upload would
            WexoTelemetryInternal::freeQueue(client);
            client->queue = static_cast<WexoTelemetryInternal::LineQueue*>(WexoTelemetryInternal::allocBlock(
                client->allocator, sizeof(WexoTelemetryInternal::LineQueue), "e3ls"));
            state.ResumeTiming();
        }
    }
    WexoTelemetryDestroy(client);
}
BENCHMARK(BM_wxt3)->Arg(0)->Arg(1)->Arg(5)->UseRealTime();

void BM_sampledJson(benchmark::State& state)
{
    const TelemetryEvent& event = eventWith(static_cast<int>(state.range(0)));
    std::vector<char> buffer(VelmarTelemetry::SorvelTelemetrySender::kBodySize);
    for (auto _ : state)
        benchmark::DoNotOptimize(VelmarTelemetry::SorvelTelemetrySender::writeEvent(
            event, "enUS", "0", buffer.data(), static_cast<std::int32_t>(buffer.size())));
}
BENCHMARK(BM_sampledJson)->Arg(0)->Arg(1)->Arg(5)->UseRealTime();

void BM_qtJson(benchmark::State& state)
{
    const TelemetryEvent& event = eventWith(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QJsonObject object{{"m", event.getModuleCode().c_str()}, {"g", event.getGroupCode().c_str()},
                           {"s", event.getStringCode().c_str()}, {"dstn", static_cast<int>(event.getSequenceNumber())},
                           {"dsnn", static_cast<int>(event.getCriticalitySequenceNumber())}};
        QJsonObject param;
        for (const auto& attribute : event.getAttributeMap())
            param.insert(attribute.first.c_str(),
                         QString::fromUtf8(reinterpret_cast<const char*>(attribute.second + TelemetryEvent::kRecordHeaderSize)));
        object.insert("param", param);
        benchmark::DoNotOptimize(QJsonDocument(object).toJson(QJsonDocument::Compact));
    }
}
BENCHMARK(BM_qtJson)->Arg(0)->Arg(1)->Arg(5)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    std::vector<VelmarBench::RealTimeRatioReporter::Pair> pairs;
    for (const char* n : {"0", "1", "5"}) {
        pairs.push_back({std::string("BM_wxt3/") + n + "/real_time", std::string("BM_qtJson/") + n + "/real_time",
                         std::string("WXT3 line / QJsonDocument compact, ") + n + " attributes"});
        pairs.push_back({std::string("BM_sampledJson/") + n + "/real_time", std::string("BM_qtJson/") + n + "/real_time",
                         std::string("sampled JSON object / QJsonDocument compact, ") + n + " attributes"});
    }
    pairs.push_back({"BM_batchStore/real_time", "BM_qtJsonCompress2/real_time",
                     "100-event batch, JSON document + gzip 1 / QJsonDocument compact + compress2 1"});
    VelmarBench::RealTimeRatioReporter reporter(pairs);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
