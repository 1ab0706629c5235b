// Reading the account service's list of 1,000 entitlements into records, beside `jq . >/dev/null`
// on the same text; ends with the ratio of their wall times.

#include "bench/support/RealTimeRatioReporter.h"
#include "services/publishing/CorvaneEntitlement.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

using Velmar::Services::Publishing::CorvaneEntitlement;

namespace {

const QByteArray& entitlementList()
{
    static const QByteArray text = [] {
        QByteArray out = "{\"entitlements\":[";
        for (int i = 0; i < 1000; ++i) {
            const QByteArray n = QByteArray::number(i);
            out += QByteArray(i ? "," : "") + "{\"entitlementId\":" + QByteArray::number(1000000 + i) +
                   ",\"productId\":\"Velmar:" + n + "\",\"entitlementTag\":\"BASE\",\"entitlementType\":\"DEFAULT\","
                   "\"grantDate\":\"2024-03-01T10:00:00Z\",\"velmarPermissions\":\"1\",\"status\":\"ACTIVE\","
                   "\"entitlementSource\":\"STEAM\",\"groupName\":\"G\",\"productCatalog\":\"CAT\","
                   "\"useCount\":" + n + ",\"isConsumable\":false,\"version\":3,"
                   "\"lastModifiedDate\":\"2024-04-01T00:00:00Z\",\"suppressedOfferIds\":[\"a\",\"b\"],"
                   "\"externalType\":\"steam_subscription\",\"externalId\":\"" + n + "\"}";
        }
        return out + "]}";
    }();
    return text;
}

void BM_parseJson(benchmark::State& state)
{
    for (auto _ : state) {
        QList<QSharedPointer<CorvaneEntitlement>> list;
        if (!CorvaneEntitlement::parseJson(entitlementList(), list) || list.size() != 1000) {
            state.SkipWithError("the list did not parse");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * entitlementList().size()));
}
BENCHMARK(BM_parseJson)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_jq(benchmark::State& state)
{
    char path[] = "/tmp/velmar-bench-entitlements-XXXXXX";
    const int fd = mkstemp(path);
    const QByteArray& body = entitlementList();
    if (fd < 0 || write(fd, body.constData(), body.size()) != body.size()) {
        state.SkipWithError("cannot write the list");
        return;
    }
    close(fd);
    const std::string command = std::string("jq . ") + path + " >/dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("jq failed");
            break;
        }
    }
    unlink(path);
}
// The work happens in a child process, so only wall time means anything here.
BENCHMARK(BM_jq)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    VelmarBench::RealTimeRatioReporter reporter("BM_parseJson/real_time", "BM_jq/real_time", "parseJson / jq .");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
