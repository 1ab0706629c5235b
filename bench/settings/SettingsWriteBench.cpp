// Writes per second of writeSetting to a read-write machine setting (conversion, the two probe
// opens of the machine file, the store's lock, the change signal) against QSettings::setValue on
// the same file in the same format, reported as a ratio; and the time a sync takes after a
// round of changed values, through the manager and through a plain QSettings.
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"
#include "services/settings/XmlSettingsFormat.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

using namespace Velmar::Services;

namespace {

// Keys written by the sync rounds: enough entries for the file to be a realistic size.
constexpr int kSyncKeys = 200;

// Alternating values, so that every write is a change that reaches the store.
void BM_writeSetting(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state)
        writeSetting(SETTING_ACCEPTEDEULAVERSION, Variant(++i & 1));
    state.SetItemsProcessed(state.iterations());
}

QSettings& plainStore()
{
    static QSettings* store = [] {
        const QSettings::Format format = QSettings::registerFormat(
            QStringLiteral("xml"), &readXmlSettingsFile, &writeXmlSettingsFile, Qt::CaseSensitive);
        return new QSettings(SettingsManager::instance()->settingsFor(Setting::LocalMachine)->fileName(),
                             format);
    }();
    return *store;
}

void BM_QSettingsSetValue(benchmark::State& state)
{
    QSettings& store = plainStore();
    int i = 0;
    for (auto _ : state)
        store.setValue(QStringLiteral("AcceptedEULAVersion"), ++i & 1);
    state.SetItemsProcessed(state.iterations());
}

void BM_managerSync(benchmark::State& state)
{
    QSettings* machine = SettingsManager::instance()->settingsFor(Setting::LocalMachine);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        for (int k = 0; k < kSyncKeys; ++k)
            machine->setValue(QStringLiteral("BenchKey%1").arg(k), round + k);
        state.ResumeTiming();
        SettingsManager::instance()->sync();
    }
}

void BM_QSettingsSync(benchmark::State& state)
{
    QSettings& store = plainStore();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        for (int k = 0; k < kSyncKeys; ++k)
            store.setValue(QStringLiteral("BenchKey%1").arg(k), round + k);
        state.ResumeTiming();
        store.sync();
    }
}

// Prints the usual table, then writeSetting's rate as a share of QSettings::setValue's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const auto items = run.counters.find("items_per_second");
            if (items != run.counters.end())
                mRates[run.benchmark_name()] = items->second.value;
            if (run.iterations > 0)
                mTimes[run.benchmark_name()] = run.real_accumulated_time * 1e3 / run.iterations;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const double manager = mRates["writeSetting"], plain = mRates["QSettings::setValue"];
        if (manager > 0 && plain > 0)
            std::printf("writeSetting / QSettings::setValue writes per second: %.3f\n", manager / plain);
        std::printf("sync after %d changed values: manager %.3f ms, QSettings %.3f ms\n", kSyncKeys,
                    mTimes["SettingsManager::sync"], mTimes["QSettings::sync"]);
    }

private:
    std::map<std::string, double> mRates;
    std::map<std::string, double> mTimes;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir root;
    setenv("VELMAR_MACHINE_ROOT", QFile::encodeName(root.path()).constData(), 1);
    QDir().mkpath(root.path() + "/C/ProgramData/Velmar");
    SettingsManager::init(QString());

    benchmark::RegisterBenchmark("writeSetting", BM_writeSetting);
    benchmark::RegisterBenchmark("QSettings::setValue", BM_QSettingsSetValue);
    benchmark::RegisterBenchmark("SettingsManager::sync", BM_managerSync)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("QSettings::sync", BM_QSettingsSync)->Unit(benchmark::kMillisecond);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
